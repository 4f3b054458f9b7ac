// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Session.h"

#include "admin/ErrorText.h"
#include "admin/ProtocolLines.h"
#include "admin/Secret.h"
#include "cli/ExitCode.h"

#include <algorithm>

namespace Cli {

namespace {

// Each line goes out with CR LF.
constexpr qint64 LineTerminatorSize = 2;
// How often the acknowledgements of what was sent are looked at (the system
// has no signal for them).
constexpr auto ProgressPollInterval = std::chrono::milliseconds(50);

}  // namespace

Session::Session(const Target &target, QByteArray password, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_password(std::move(password))
{
    m_client.setHost(target.host);
    m_client.setPort(target.port);
    connect(&m_client, &Admin::AdminClient::connected, this, &Session::onConnected);
    connect(&m_client, &Admin::AdminClient::disconnected, this, &Session::onDisconnected);
    connect(&m_client, &Admin::AdminClient::attemptFailed, this, &Session::fail);
    connect(&m_client, &Admin::AdminClient::bytesArrived, this, &Session::takeInput);
    connect(&m_client, &Admin::AdminClient::connectionLost, this, &Session::takeInput);
    connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, &Session::takeInput);
    connect(&m_client, &Admin::AdminClient::socketReleased, this, &Session::reportLeft);
    connect(&m_client, &Admin::AdminClient::bytesWritten, this, &Session::bytesWritten);
    connect(&m_client, &Admin::AdminClient::closeAbandoned, this, [this](qint64 unsentBytes) {
        // The farewell alone is no loss to the caller.
        if (const qsizetype lines = linesUnacknowledged(unsentBytes); lines > 0)
            m_undelivered = unsentMessage(lines);
    });
    // Leaving waits for the server to take every line, as long as it keeps taking them.
    m_client.setCloseStallTimeout(target.timeout);

    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(target.timeout);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { fail(Admin::ConnectionError::connectTimedOut(m_target.host, m_target.port)); });
    m_reader.setBlockTimeout(target.timeout);
    m_progressTimer.setInterval(ProgressPollInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &Session::checkProgress);
}

void Session::open()
{
    m_connectTimer.start();
    m_client.Connect();
}

bool Session::sendLine(const QByteArray &line)
{
    if (m_leaving || !m_client.WriteLn(line))
        return false;
    countWritten(line);
    m_lineEnds.push_back(m_written);
    ++m_linesSent;
    m_recentLines.push_back(line);
    if (qsizetype(m_recentLines.size()) > MaxRememberedLines)
        m_recentLines.pop_front();
    if (!m_progressTimer.isActive()) {
        m_lastAcknowledged = m_written - m_client.bytesUnacknowledged();
        m_sinceProgress.start();
        m_progressTimer.start();
    }
    return true;
}

QString Session::targetText(const QString &host, quint16 port)
{
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

QString Session::errorText(const QString &host, quint16 port, const Admin::ConnectionError &error)
{
    const int number = Admin::errorNumber(error.kind);
    // A text of our own under a socket error's kind (lines the server stopped
    // taking) says more than the number.
    if (number == 0 || error.text != Admin::ConnectionError::of(error.kind).text)
        return targetText(host, port) + QStringLiteral(": ") + Admin::errorBoxText(error.text);
    QString cause = Admin::errorDescription(error.kind);
    if (cause.endsWith(u'.'))
        cause.chop(1);
    if (!cause.isEmpty())
        cause[0] = cause[0].toLower();
    return QStringLiteral("%1: %2 (socket error %3)").arg(targetText(host, port), cause).arg(number);
}

QString Session::aboutTarget(const QString &text) const
{
    return targetText(m_target.host, m_target.port) + QStringLiteral(": ") + text;
}

QString Session::unsentText() const
{
    const qsizetype lines = linesUnacknowledged(m_client.bytesUnacknowledged());
    return lines > 0 ? unsentMessage(lines) : QString();
}

bool Session::hasSent(const QByteArray &line) const
{
    return std::find(m_recentLines.begin(), m_recentLines.end(), line) != m_recentLines.end();
}

qsizetype Session::linesNotKnownTaken() const
{
    if (m_client.Connected())
        return linesUnacknowledged(m_client.bytesUnacknowledged());
    return std::count_if(m_lineEnds.begin(), m_lineEnds.end(), [this](qint64 end) { return end > m_lastAcknowledged; });
}

QString Session::unsentMessage(qsizetype lines) const
{
    const QString seconds = QString::number(double(m_target.timeout.count()) / 1000.0);
    if (lines == 0)
        return QStringLiteral("The server stopped taking bytes (%1 s without progress)").arg(seconds);
    if (lines == 1)
        return QStringLiteral("1 line was not sent: the server stopped taking bytes (%1 s without progress)")
            .arg(seconds);
    return QStringLiteral("%1 lines were not sent: the server stopped taking bytes (%2 s without progress)")
        .arg(lines)
        .arg(seconds);
}

void Session::countWritten(const QByteArray &line)
{
    m_written += line.size() + LineTerminatorSize;
}

// Fails the session when the server has acknowledged nothing for the
// time-out while lines wait for it.
void Session::checkProgress()
{
    const qint64 unacknowledged = m_client.bytesUnacknowledged();
    // Lines the server has acknowledged need no more counting.
    const qint64 acknowledged = m_written - unacknowledged;
    while (!m_lineEnds.empty() && m_lineEnds.front() <= acknowledged)
        m_lineEnds.pop_front();
    if (unacknowledged == 0 || m_leaving) {
        m_progressTimer.stop();
        return;
    }
    if (acknowledged > m_lastAcknowledged) {
        m_lastAcknowledged = acknowledged;
        m_sinceProgress.start();
        return;
    }
    if (m_sinceProgress.hasExpired(m_target.timeout.count())) {
        m_progressTimer.stop();
        m_stalled = true;
        // The server stopped acknowledging: a time-out, worded by what it cost.
        fail({Admin::ConnectionError::Kind::TimedOut, unsentMessage(linesUnacknowledged(unacknowledged))});
    }
}

// How many of the lines sent are not wholly acknowledged when this many of
// the bytes written are not.
qsizetype Session::linesUnacknowledged(qint64 unacknowledgedBytes) const
{
    if (unacknowledgedBytes <= 0)
        return 0;
    const qint64 acknowledged = m_written - unacknowledgedBytes;
    qsizetype lines = 0;
    for (auto end = m_lineEnds.rbegin(); end != m_lineEnds.rend() && *end > acknowledged; ++end)
        ++lines;
    return lines;
}

void Session::requestStatus()
{
    sendLine(Admin::ProtocolLines::Refresh);
    m_reader.expectBlock();
}

void Session::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_connectTimer.stop();
    m_reader.reset();
    m_progressTimer.stop();
    if (m_stalled && m_client.Connected()) {
        // Nothing more would go out: no farewell, no waiting.
        m_client.abort();
        return;
    }
    if (m_client.Connected()) {
        // The farewell goes out from onDisconnected(); left() comes once the
        // lines still queued for the server, and it, are handed over.
        m_client.Disconnect();
        return;
    }
    m_client.abandonAttempt();
    QMetaObject::invokeMethod(this, &Session::reportLeft, Qt::QueuedConnection);
}

void Session::abandon()
{
    m_left = true;
    m_connectTimer.stop();
    m_reader.reset();
    m_progressTimer.stop();
    m_client.abort();
}

// Once: a connection the server had closed already may still release its
// socket afterwards.
void Session::reportLeft()
{
    if (!m_leaving || m_left)
        return;
    m_left = true;
    if (!m_undelivered.isEmpty())
        emit undelivered(m_undelivered);
    emit left();
}

void Session::onConnected()
{
    m_connectTimer.stop();
    if (m_client.WriteLn(m_password))
        countWritten(m_password);
    // One connection per run: the password is not needed again.
    Admin::wipe(m_password);
    emit loggedIn();
}

void Session::onDisconnected()
{
    // Also comes when a read finds the server gone in order; the farewell
    // then goes nowhere.
    if (m_client.WriteLn(Admin::ProtocolLines::Farewell))
        countWritten(Admin::ProtocolLines::Farewell);
}

// Everything that has arrived, item by item, until a line is still partial
// or the status block is not complete yet.
void Session::takeInput()
{
    using Kind = Admin::Incoming::Kind;
    using ErrorKind = Admin::ConnectionError::Kind;
    while (!m_leaving) {
        const bool blockPending = m_reader.awaitingBlock();
        const Admin::Incoming incoming = m_reader.read();
        switch (incoming.kind) {
        case Kind::Nothing:
        case Kind::BlockPending:
            return;
        case Kind::EmptyLine:
            continue;
        case Kind::Block:
            emit blockReceived(m_block);
            continue;
        case Kind::Rejection:
            emit rejected(incoming.line);
            return;
        case Kind::Line:
            emit lineReceived(incoming.line);
            continue;
        case Kind::Error:
            break;
        }
        if (incoming.error.kind == ErrorKind::LineTooLong) {
            emit lineTooLong(errorText(m_target.host, m_target.port, incoming.error));
            continue;
        }
        // A close that cuts a status block short is a failure, not the end of the output.
        if (incoming.error.kind == ErrorKind::ClosedInOrder && !blockPending)
            emit serverClosed(errorText(m_target.host, m_target.port, incoming.error));
        else
            fail(incoming.error);
        return;
    }
}

void Session::fail(const Admin::ConnectionError &error)
{
    if (m_leaving)
        return;
    emit failed(ExitCode::of(error.kind), errorText(m_target.host, m_target.port, error));
}

}  // namespace Cli
