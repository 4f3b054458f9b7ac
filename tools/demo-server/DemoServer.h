// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo-server/DemoMatch.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>

class DemoSession;

// A small game server that speaks the admin line protocol: the password as
// the first line, then lines in both directions and a status block after
// each "REFRESH". One admin at a time, and only a client that has sent the
// right password takes that seat: until then a client waits, for a short
// while and with a few others at most, so that idle or stray connections
// cannot lock the admin out. Everything it receives and does is reported
// through logged(), one line per event.
class DemoServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DemoServer)

public:
    // An admin that stops reading is cut off before our output piles up.
    static constexpr qint64 MaxPendingOutput = 1024 * 1024;
    // How long a new connection may take to send its password line.
    static constexpr std::chrono::seconds DefaultLoginTimeout{10};
    // Connections waiting for their password at once; more are turned away.
    static constexpr qsizetype MaxPendingLogins = 16;

    struct Options
    {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 port = 23073;  // 0: any free port, see serverPort()
        QByteArray password;
        quint32 seed = 0;
        std::chrono::milliseconds tick{1000};  // 0: the match stands still
        std::chrono::milliseconds loginTimeout{DefaultLoginTimeout};
    };

    explicit DemoServer(const Options &options, QObject *parent = nullptr);

    bool listen();
    QString errorString() const { return m_server.errorString(); }
    quint16 serverPort() const { return m_server.serverPort(); }

signals:
    void logged(const QString &line);
    // The admin asked for a shutdown and its connection has closed.
    void finished();

private:
    void onNewConnection();
    void onLine(DemoSession *session, const QByteArray &line);
    void onLoginTimeout(DemoSession *session);
    void onSessionClosed(DemoSession *session);
    void onTick();
    void handlePassword(DemoSession *session, const QByteArray &line);
    void handleCommand(const QByteArray &line);
    void sendLine(const QByteArray &line);
    void sendBlock();
    void shutDown();
    void turnAway(DemoSession *session, const QByteArray &line);
    void cutOff(DemoSession *session, const QString &reason);
    void log(const QString &line);

    Options m_options;
    QTcpServer m_server;
    DemoMatch m_match;
    QTimer m_tick;
    QList<DemoSession *> m_pending;  // connected, no right password yet
    DemoSession *m_admin = nullptr;
    bool m_shuttingDown = false;
};
