#pragma once

#include "DemoMatch.h"

#include "admin/LineBuffer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>

class QTcpSocket;

// A small game server that speaks the admin line protocol: the password as
// the first line, then lines in both directions and a status block after
// each "REFRESH". One admin at a time; anyone else who connects meanwhile is
// told so and closed. Everything it receives and does is reported through
// logged(), one line per event.
class DemoServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DemoServer)

public:
    static constexpr qsizetype ReadChunk = 4096;
    // An admin that stops reading is cut off before our output piles up.
    static constexpr qint64 MaxPendingOutput = 1024 * 1024;
    // A connection that never sends its password does not hold the one seat.
    static constexpr std::chrono::seconds LoginTimeout{60};
    // A peer that does not let our last bytes out in this time is aborted.
    static constexpr std::chrono::seconds CloseGrace{3};

    struct Options
    {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 port = 23073;  // 0: any free port, see serverPort()
        QByteArray password;
        quint32 seed = 0;
        std::chrono::milliseconds tick{1000};  // 0: the match stands still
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
    enum class State { AwaitingPassword, LoggedIn, Closing };

    void onNewConnection();
    void onReadyRead();
    void onSessionClosed();
    void onTick();
    void takeLines();
    void handleLine(const QByteArray &line);
    void handleCommand(const QByteArray &line);
    void sendLine(const QByteArray &line);
    void sendBlock();
    void shutDown();
    void closeSession();
    void cutOff(const QString &reason);
    void log(const QString &line);

    Options m_options;
    QTcpServer m_server;
    DemoMatch m_match;
    QTimer m_tick;
    QTimer m_loginTimer;
    QPointer<QTcpSocket> m_session;
    QString m_peer;        // address:port of the admin, for the log
    LineBuffer m_input;    // received, not yet a whole line
    State m_state = State::AwaitingPassword;
    bool m_shuttingDown = false;
};
