// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/LoginRoom.h"
#include "admin/ServerSession.h"
#include "demo-server/DemoMatch.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace Demo {

// A small game server that speaks the admin line protocol: the password as
// the first line, then lines in both directions and a status block after
// each "REFRESH". One admin at a time, and only a client that has sent the
// right password takes that seat: until then a client waits in the login
// room, for a short while and with a few others at most, and the one silent
// longest makes way for a newcomer, so that idle or stray connections cannot
// lock the admin out. Everything it receives and does is reported through
// logged(), one line per event; the password itself never is.
class DemoServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoServer)

public:
    // How long a new connection may take to send its password line.
    static constexpr std::chrono::milliseconds DefaultLoginTimeout = Admin::LoginRoom::DefaultLoginTimeout;
    // Connections waiting for their password at once, in all and from one address.
    static constexpr qsizetype MaxPendingLogins = 16;
    static constexpr qsizetype MaxPendingPerAddress = Admin::LoginRoom::DefaultPerAddress;

    struct Options
    {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 port = 23073;  // 0: any free port, see serverPort()
        QByteArray password;
        quint32 seed = 0;
        std::chrono::milliseconds tick{1000};  // 0: the match stands still
        std::chrono::milliseconds loginTimeout{DefaultLoginTimeout};
        // One more player in the opening roster, named by whoever tests a
        // console with a name of their choosing (Windows-1252, at most 24 bytes).
        QByteArray guest;
    };

    explicit DemoServer(const Options &options, QObject *parent = nullptr);

    bool listen();
    QString errorString() const { return m_room.errorString(); }
    quint16 serverPort() const { return m_room.serverPort(); }

signals:
    void logged(const QString &line);
    // The admin asked for a shutdown and its connection has closed.
    void finished();

private:
    void onArrived(Admin::ServerSession *session);
    void onLogin(Admin::ServerSession *session, const QByteArray &line);
    void onDropped(Admin::ServerSession *session, Admin::LoginRoom::Drop reason);
    void onAdminClosed();
    void onTick();
    void handleCommand(const QByteArray &line);
    void say(const QByteArray &text);
    void sendLine(const QByteArray &line);
    void sendBlock();
    void shutDown();
    void cutOff(Admin::ServerSession::Fault fault);
    void log(const QString &line);

    Options m_options;
    Admin::LoginRoom m_room;
    DemoMatch m_match;
    QTimer m_tick;
    Admin::ServerSession *m_admin = nullptr;
    bool m_shuttingDown = false;
};

}  // namespace Demo
