// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*
 * The admin protocol, as a client reads it.
 *
 * One TCP connection to the server's admin port. The client speaks first: its
 * password as the first line, then command lines, "Admin disconnected" as the
 * last when it ends the connection itself; every line it sends ends in CR LF.
 * The server sends no greeting, no reply codes and no acknowledgements, only
 * this:
 *
 *     stream  = *item
 *     item    = line / status
 *     line    = *byte LF       ; at most 16384 bytes before the LF, a CR there counted;
 *                              ; one CR right before the LF is dropped, any other stays
 *     status  = "REFRESH" [CR] LF block
 *     block   = 1188 byte      ; no terminator of its own; laid out in RefreshBlock.h
 *
 * Lines are bytes, passed on without any conversion. Of them, compared byte for
 * byte and case-sensitive, these mean something:
 *
 *     "REFRESH"                                 a status block follows straight after it
 *     "Invalid server password. Cannot login."  the password was refused: shown, then the
 *                                               client logs out
 *     the empty line                            nothing: taken, never shown
 *     any other line                            the server's output
 *
 * What the reader makes of it, one Incoming per read(), or the server's
 * output lines in runs (readLines()):
 * - a line over the limit is reported once (LineTooLong) and skipped up to its
 *   LF; the connection stays and the lines after it come as usual;
 * - a status block is handed over only whole; until it is, no line after it is
 *   taken. It must be whole within the block time-out of its "REFRESH" line (or
 *   of the request, expectBlock()), else the read reports BlockTimedOut and the
 *   caller ends the connection;
 * - when the server closes or breaks the connection, every whole line and block
 *   it sent before is still read; the read that then needs more reports the end
 *   (ClosedInOrder, Reset, TimedOut, ...) once. An unfinished line or block is
 *   dropped.
 */

#include "admin/AdminClient.h"
#include "admin/ConnectionError.h"
#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace Admin {

// One thing the server has sent, as the protocol sees it.
struct Incoming
{
    enum class Kind {
        Nothing,       // no whole line yet
        EmptyLine,     // taken; means nothing
        Line,          // the server's output, in line
        Rejection,     // the password was refused; the line is in line
        BlockPending,  // "REFRESH" taken, its block not whole yet: blockSettled() follows
        Block,         // "REFRESH" and its whole block, now in the reader's block
        Error,         // error says what: LineTooLong (the connection stays),
                       // BlockTimedOut (still open), or the connection's end
    };

    Kind kind = Kind::Nothing;
    QByteArray line;
    ConnectionError error;
};

// Classifies what has arrived on an AdminClient. The window reads one item per
// poll tick, the command-line client reads until Nothing, a relay reads its
// upstream; each decides what to do with it.
class ProtocolReader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProtocolReader)

public:
    // A server that announces a status block and then stalls is given this
    // long to deliver it.
    static constexpr std::chrono::milliseconds DefaultBlockTimeout{10000};

    // Each whole block is copied into block, which keeps its content until
    // the next whole one.
    ProtocolReader(AdminClient &client, TRefreshBlock &block, QObject *parent = nullptr);

    Incoming read();
    // Every output line that is whole, at once: appended to *framed, each
    // followed by CR LF (LineBuffer::takeLines()), empty lines dropped. Stops
    // before anything else (a status block, the rejection, an over-long line,
    // the connection's end), which read() then reports, so a run and what
    // follows it keep their order. Returns how many lines were taken.
    qsizetype readLines(QByteArray *framed);

    // "REFRESH" has been read and its block is not whole yet.
    bool awaitingBlock() const { return m_blockPending; }
    // A block has been asked for: its time-out runs from now, not from its
    // "REFRESH" line.
    void expectBlock();
    void setBlockTimeout(std::chrono::milliseconds timeout) { m_blockTimer.setInterval(timeout); }
    // Forgets a pending block and its time-out: the connection was ended or
    // made anew.
    void reset();

signals:
    // An awaited block is whole, its connection is lost, or its time-out has
    // passed: read() now says which.
    void blockSettled();

private:
    Incoming takeBlock();
    Incoming fail(const ConnectionError &error);
    void onBytesArrived();
    void onConnectionLost();
    void onBlockTimeout();

    AdminClient &m_client;
    TRefreshBlock &m_block;
    QTimer m_blockTimer;
    bool m_blockPending = false;
    bool m_timedOut = false;
};

}  // namespace Admin
