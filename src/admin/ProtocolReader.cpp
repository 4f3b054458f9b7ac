// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/ProtocolReader.h"

#include "admin/ProtocolLines.h"

namespace Admin {

namespace {

// Sorts what the client has buffered into one Incoming per read(), or into runs of output lines
// through readLines(), for which this filter stops ahead of the lines that read() must classify. A
// "REFRESH" line sets m_blockPending, and from then on only takeBlock() consumes data until the
// block is whole, fails or is reset. The slots for arriving bytes, a lost connection and the
// time-out consume nothing: they emit blockSettled(), and the caller's next read() finds out what
// happened.
LineBuffer::Pass outputLine(QByteArrayView line)
{
    if (line.isEmpty())
        return LineBuffer::Pass::Skip;
    if (line == ProtocolLines::Refresh || line == ProtocolLines::Rejection)
        return LineBuffer::Pass::Stop;
    return LineBuffer::Pass::Take;
}

}  // namespace

ProtocolReader::ProtocolReader(AdminClient &client, TRefreshBlock &block, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_block(block)
{
    m_blockTimer.setSingleShot(true);
    m_blockTimer.setInterval(DefaultBlockTimeout);
    connect(&m_blockTimer, &QTimer::timeout, this, &ProtocolReader::onBlockTimeout);
    connect(&m_client, &AdminClient::bytesArrived, this, &ProtocolReader::onBytesArrived);
    connect(&m_client, &AdminClient::connectionLost, this, &ProtocolReader::onConnectionLost);
}

Incoming ProtocolReader::read()
{
    // Tested before the block, so once the time-out has passed even a block that has since become
    // whole is reported as BlockTimedOut.
    if (m_timedOut)
        return fail(ConnectionError::of(ConnectionError::Kind::BlockTimedOut));
    if (m_blockPending)
        return takeBlock();

    const AdminClient::ReadResult read = m_client.ReadLn();
    switch (read.kind) {
    case AdminClient::ReadResult::NoLine:
        return {};
    case AdminClient::ReadResult::Failed:
        return {Incoming::Kind::Error, {}, read.error};
    case AdminClient::ReadResult::Line:
        break;
    }
    if (read.line.isEmpty())
        return {Incoming::Kind::EmptyLine, {}, {}};
    if (read.line == ProtocolLines::Refresh) {
        m_blockPending = true;
        // A timer already started by expectBlock() keeps running, so the wait is measured from the
        // request.
        if (!m_blockTimer.isActive())
            m_blockTimer.start();
        return takeBlock();
    }
    if (read.line == ProtocolLines::Rejection)
        return {Incoming::Kind::Rejection, read.line, {}};
    return {Incoming::Kind::Line, read.line, {}};
}

qsizetype ProtocolReader::readLines(QByteArray *framed)
{
    // With a block pending, the next bytes are block data, and any LF value among them would be
    // taken for a line end.
    if (m_timedOut || m_blockPending)
        return 0;
    return m_client.ReadLines(framed, outputLine);
}

void ProtocolReader::expectBlock()
{
    m_blockTimer.start();
}

void ProtocolReader::reset()
{
    m_blockTimer.stop();
    m_blockPending = false;
    m_timedOut = false;
}

// The block usually arrives with its "REFRESH" line; if not, it is taken the
// moment its last byte is in (blockSettled()).
Incoming ProtocolReader::takeBlock()
{
    // Tried before the connection is looked at, so a block that came in whole just before the loss
    // is still delivered.
    if (m_client.ReadBuffer(m_block.data(), RefreshBlockSize)) {
        reset();
        return {Incoming::Kind::Block, {}, {}};
    }
    if (m_client.peerGone())
        return fail(m_client.finishLostConnection());
    if (!m_client.Connected()) {
        reset();  // ended from our side: nothing to report
        return {};
    }
    return {Incoming::Kind::BlockPending, {}, {}};
}

Incoming ProtocolReader::fail(const ConnectionError &error)
{
    // Clears m_timedOut and m_blockPending, so the same failure is not reported again by the next
    // read().
    reset();
    return {Incoming::Kind::Error, {}, error};
}

void ProtocolReader::onBytesArrived()
{
    if (m_blockPending && m_client.bufferedBytes() >= RefreshBlockSize)
        emit blockSettled();
}

void ProtocolReader::onConnectionLost()
{
    // Lines already received are still read one by one; only a block that
    // can no longer be completed fails at once.
    if (m_blockPending)
        emit blockSettled();
}

void ProtocolReader::onBlockTimeout()
{
    if (!m_client.Connected()) {
        reset();
        return;
    }
    // Also reached when expectBlock() was called and no "REFRESH" line ever came; m_blockPending
    // is false then, and this flag alone makes read() report it.
    m_timedOut = true;
    emit blockSettled();
}

}  // namespace Admin
