// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/ConnectionError.h"
#include "admin/ProtocolReader.h"
#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>

namespace Cli {

// One admin connection for the command-line client, over the console's own
// AdminClient: the password as the first line, the farewell as the last
// whenever we end the connection, and the server's lines taken as they
// arrive (there is no poll tick here). A "REFRESH" line and the block after
// it come out as blockReceived(); no line is taken while a block is pending.
//
// No line handed to sendLine() is given up while the server keeps taking
// bytes: leaving waits until it has acknowledged them all, and the farewell
// after them. A server that takes nothing for the time-out fails the session
// (or, when leaving, undelivered() says so) with the number of lines it never
// got.
class Session final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Session)

public:
    struct Target
    {
        QString host;
        quint16 port = 0;
        // Bounds connecting and each status block.
        std::chrono::milliseconds timeout{};
    };

    // The password is wiped once sent.
    Session(const Target &target, QByteArray password, QObject *parent = nullptr);

    void open();
    bool sendLine(const QByteArray &line);
    // Sends "REFRESH"; from here the status block has the time-out to arrive.
    void requestStatus();
    // Ends the connection (with the farewell when it is open) or the attempt;
    // nothing is reported after this but left().
    void leave();
    // Ends at once, with what is still queued lost; nothing more is reported.
    void abandon();

    // Bytes of lines sent that still wait in this process for the system to
    // take them; bytesWritten() whenever that shrinks.
    qint64 bytesToWrite() const { return m_client.bytesToWrite(); }
    // "<n> lines not sent ..." while some the server has not acknowledged,
    // else empty.
    QString unsentText() const;
    // Whether this line is among the latest MaxRememberedLines sent: a
    // relay's answer about a line names it.
    bool hasSent(const QByteArray &line) const;
    qsizetype linesSent() const { return m_linesSent; }
    // Lines sent that the server is not known to have taken: now, while
    // connected; else as of the last look before the connection ended.
    qsizetype linesNotKnownTaken() const;

    static constexpr qsizetype MaxRememberedLines = 256;

    // "host:port", as an error names its target ("[::1]:23073").
    static QString targetText(const QString &host, quint16 port);
    // An error the Unix way, the target first, in the console's words for
    // the cause: "127.0.0.1:24001: connection refused (socket error 10061)".
    static QString errorText(const QString &host, quint16 port, const Admin::ConnectionError &error);
    // Our own text about this session's server, with the target first.
    QString aboutTarget(const QString &text) const;

signals:
    void loggedIn();                            // connected, password sent
    void lineReceived(const QByteArray &line);  // neither "REFRESH", the empty line nor the rejection
    void blockReceived(const TRefreshBlock &block);
    void rejected(const QByteArray &line);            // the password was refused
    void lineTooLong(const QString &error);           // skipped; the lines after it still come
    void failed(int exitCode, const QString &error);  // could not connect, lost, or timed out
    void serverClosed(const QString &error);          // closed in order, every line before it delivered
    void bytesWritten();
    // After leave(), just before left(): the server never acknowledged some lines.
    void undelivered(const QString &error);
    void left();  // after leave(), once what was sent has gone out, or the server stopped taking it

private:
    void onConnected();
    void onDisconnected();
    void takeInput();
    void fail(const Admin::ConnectionError &error);
    void reportLeft();
    void countWritten(const QByteArray &line);
    void checkProgress();
    qsizetype linesUnacknowledged(qint64 unacknowledgedBytes) const;
    QString unsentMessage(qsizetype lines) const;

    Target m_target;
    QByteArray m_password;
    Admin::AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader{m_client, m_block};
    QTimer m_connectTimer;
    QTimer m_progressTimer;  // runs while lines sent are not all acknowledged
    QElapsedTimer m_sinceProgress;
    qint64 m_lastAcknowledged = 0;
    qint64 m_written = 0;  // bytes handed to the connection, terminators included
    // Where each line sent ends in that count, for those not known to be
    // acknowledged yet.
    std::deque<qint64> m_lineEnds;
    std::deque<QByteArray> m_recentLines;  // the latest sent, oldest first
    qsizetype m_linesSent = 0;
    QString m_undelivered;
    bool m_stalled = false;
    bool m_leaving = false;
    bool m_left = false;
};

}  // namespace Cli
