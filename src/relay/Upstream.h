// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace Relay {

// The wait before the next attempt to reach the game server, after `failures`
// attempts in a row that did not end in a login: 1 s, doubling up to a minute.
std::chrono::milliseconds retryDelay(int failures);

// The relay's one admin connection to the game server, made with the relay's
// own password over the console's Admin::AdminClient and read with its
// ProtocolReader, and made again whenever the server goes away.
//
// The protocol confirms no login: a server that turns the relay away (another
// admin is connected) says so in a line and closes. So the login counts as
// settled once the connection has stayed open for SettleTime after the
// password, or at once when a status block comes; the lines that come before
// (the server's greeting, or why it turned the relay away) are held until
// then. A server that says more than MaxGreetingLines has plainly let the
// relay in: the login settles at once, and nothing it says is lost. A
// refused password ends it for good: passwordRejected(), no retry, so the
// relay never gets its own address banned.
//
// A server that stops reading is noticed as the console's client notices
// it: what was written is not acknowledged. After SendStuckAfter without
// progress nothing more is taken to send (send() is false: not sent), after
// SendStallTimeout the connection is made anew.
//
// Once logged in, what one read brings is framed and handed on at once
// (linesReceived()), up to the next status block, rejection or error, so
// that whoever takes it writes and stores it in one piece; holding back is
// looked at between such runs.
class Upstream final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Upstream)

public:
    static constexpr std::chrono::milliseconds SettleTime{1000};
    // The greeting is kept for the admins who log in later; a server that
    // talks on and on does not fill memory with it.
    static constexpr qsizetype MaxGreetingLines = 32;
    // The server has taken none of what waits for it for this long: lines
    // are refused rather than queued behind what it may never take.
    static constexpr std::chrono::milliseconds SendStuckAfter{5000};
    // ... and for this long: the connection is given up and made anew.
    static constexpr std::chrono::milliseconds SendStallTimeout{20000};
    static constexpr std::chrono::milliseconds SendProgressCheck{1000};
    // What may wait in this process to go to the server; a line that would
    // take it further is not sent.
    static constexpr qint64 MaxSendQueue = 1024 * 1024;

    // The password is wiped when this goes.
    Upstream(const QString &host, quint16 port, QByteArray password, QObject *parent = nullptr);
    ~Upstream() override;

    void start();
    // Says the farewell and closes; released() follows once the last bytes
    // are out (or the connection was not open).
    void stop();

    bool isUp() const { return m_state == State::Up; }
    QString target() const;
    // The lines the server sent between the password and the login settling.
    const QByteArrayList &greeting() const { return m_greeting; }

    // False, and nothing sent, while not logged in, and while the server
    // has stopped taking what is sent to it.
    bool send(const QByteArray &line);
    // While held back the server's lines wait with the server: nothing more
    // is read, and TCP's flow control slows it down. A status block awaited
    // meanwhile is not late: its time-out counts only while reading.
    void holdBack(bool held);
    bool isHeldBack() const { return m_heldBack; }
    // Sends "REFRESH"; the block must come within the reader's block time-out
    // or the connection is made anew.
    bool requestStatus();

signals:
    void cameUp();
    // The connection was lost after the login, or an attempt failed; `wasUp`
    // tells which.
    void wentDown(bool wasUp, const QString &reason);
    // The server's output lines, in order, as many as came in one read: each
    // followed by CR LF, as an admin is written them (a line holds no LF;
    // Admin::LineBuffer::nextFramedLine() takes them apart). A status block,
    // the rejection or the connection's end after them comes after this.
    void linesReceived(const QByteArray &framed, qsizetype count);
    void blockReceived(const TRefreshBlock &block);
    void passwordRejected();
    void released();
    void logged(const QString &line);

private:
    enum class State { Idle, Connecting, LoggingIn, Up, Rejected, Stopped };

    void connectNow();
    void onConnected();
    void onAttemptFailed(const Admin::ConnectionError &error);
    void takeInput();
    void settle();
    void lose(const QString &reason);
    void checkProgress();
    void onProgressCheck();
    void renewBlockTimeout();

    QString m_host;
    quint16 m_port;
    QByteArray m_password;
    Admin::AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader{m_client, m_block};
    QTimer m_settleTimer;
    QTimer m_retryTimer;
    QTimer m_progressTimer;
    QTimer m_heldTimer;             // keeps an awaited block's time-out from running out while held back
    QElapsedTimer m_sinceProgress;  // the server last acknowledged bytes, or had none waiting
    qint64 m_written = 0;           // on this connection
    qint64 m_acknowledged = 0;
    bool m_heldBack = false;
    State m_state = State::Idle;
    int m_failures = 0;
    int m_blocksAwaited = 0;
    QByteArrayList m_greeting;
};

}  // namespace Relay
