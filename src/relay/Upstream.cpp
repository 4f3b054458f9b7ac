// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Upstream.h"

#include "admin/ProtocolLines.h"
#include "admin/Secret.h"
#include "admin/ServerSession.h"
#include "text/LogQuote.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr auto FirstRetry = 1s;
constexpr auto LongestRetry = 60s;
constexpr int DoublingsToLongest = 6;  // 1 s * 2^6 > 60 s

}  // namespace

std::chrono::milliseconds Relay::retryDelay(int failures)
{
    // The clamp keeps the shift small however long the server stays away. Three failures give two
    // doublings, so 4 s; seven give 64 s, which the minimum below cuts to 60 s.
    const int doublings = std::clamp(failures - 1, 0, DoublingsToLongest);
    return std::min<std::chrono::milliseconds>(FirstRetry * (1 << doublings), LongestRetry);
}

// Three signals lead to takeInput(), which reads until nothing is left and finds out from the
// reader what happened. The timers are only set up here; connecting waits for start().
Relay::Upstream::Upstream(const QString &host, quint16 port, QByteArray password, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_password(std::move(password))
{
    m_client.setHost(host);
    m_client.setPort(port);
    connect(&m_client, &Admin::AdminClient::connected, this, &Upstream::onConnected);
    connect(&m_client, &Admin::AdminClient::attemptFailed, this, &Upstream::onAttemptFailed);
    connect(&m_client, &Admin::AdminClient::bytesArrived, this, &Upstream::takeInput);
    connect(&m_client, &Admin::AdminClient::connectionLost, this, &Upstream::takeInput);
    connect(&m_reader, &Admin::ProtocolReader::blockSettled, this, &Upstream::takeInput);
    // Only a deliberate stop() says farewell, which is why stop() sets its state before it
    // disconnects.
    connect(&m_client, &Admin::AdminClient::disconnected, this, [this] {
        if (m_state == State::Stopped)
            m_client.WriteLn(Admin::ProtocolLines::Farewell);
    });
    connect(&m_client, &Admin::AdminClient::socketReleased, this, [this] {
        if (m_state == State::Stopped)
            emit released();
    });

    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(SettleTime);
    connect(&m_settleTimer, &QTimer::timeout, this, &Upstream::settle);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &Upstream::connectNow);
    // A quarter of the time-out, so that several renewals fall within one and a late timer tick
    // does not let it run out.
    m_heldTimer.setInterval(Admin::ProtocolReader::DefaultBlockTimeout / 4);
    connect(&m_heldTimer, &QTimer::timeout, this, &Upstream::renewBlockTimeout);
    m_progressTimer.setInterval(SendProgressCheck);
    connect(&m_progressTimer, &QTimer::timeout, this, &Upstream::onProgressCheck);
    // connectNow() calls restart(), which needs a timer that has been started before.
    m_sinceProgress.start();
}

Relay::Upstream::~Upstream()
{
    Admin::wipe(m_password);
}

QString Relay::Upstream::target() const
{
    return m_host + u':' + QString::number(m_port);
}

void Relay::Upstream::start()
{
    connectNow();
}

void Relay::Upstream::stop()
{
    const bool open = m_client.Connected();
    // Set ahead of everything that may signal: the handlers for disconnected and socketReleased
    // look for this state, and an attempt that fails from here on starts no retry.
    m_state = State::Stopped;
    m_settleTimer.stop();
    m_retryTimer.stop();
    m_progressTimer.stop();
    m_reader.reset();
    if (open) {
        m_client.Disconnect();  // the farewell goes out from disconnected()
        return;
    }
    m_client.abandonAttempt();
    // Queued, so that released() comes from the event loop and not while the caller is still
    // inside stop().
    QMetaObject::invokeMethod(this, &Upstream::released, Qt::QueuedConnection);
}

bool Relay::Upstream::send(const QByteArray &line)
{
    if (m_state != State::Up)
        return false;
    // Brings the clock up to date first: acknowledgements that came since the last check count,
    // and a connection with nothing pending starts afresh instead of looking stuck.
    checkProgress();
    // Taken only into a queue that moves: a line behind bytes the server
    // does not take would be answered as sent and never arrive.
    if (m_sinceProgress.hasExpired(SendStuckAfter.count()) || m_client.bytesToWrite() + line.size() + 2 > MaxSendQueue
        || !m_client.WriteLn(line))
        return false;
    // The 2 is the line end. Every write has to be counted in full, since checkProgress() works
    // out the acknowledged bytes from this sum.
    m_written += line.size() + 2;
    return true;
}

void Relay::Upstream::holdBack(bool held)
{
    if (held == m_heldBack)
        return;
    m_heldBack = held;
    // Done on both changes: an awaited block gets its full time-out again when holding starts, and
    // once more when reading resumes.
    renewBlockTimeout();
    if (held) {
        m_heldTimer.start();
        return;
    }
    m_heldTimer.stop();
    // Bytes that came while held back may bring no further signal, so reading has to be set going
    // here. Queued, so that linesReceived() is not emitted from within the caller's holdBack().
    QMetaObject::invokeMethod(this, &Upstream::takeInput, Qt::QueuedConnection);
}

void Relay::Upstream::renewBlockTimeout()
{
    // Renews a wait that is already on; without the test, holding back would start a time-out for
    // a block nobody asked for.
    if (m_state == State::Up && (m_blocksAwaited > 0 || m_reader.awaitingBlock()))
        m_reader.expectBlock();
}

void Relay::Upstream::checkProgress()
{
    const qint64 pending = m_client.bytesUnacknowledged();
    const qint64 acknowledged = m_written - pending;
    // With 1000 bytes written and 400 pending, 600 are acknowledged; if the last check saw 500,
    // that is progress. Nothing pending counts as progress too, or a quiet connection would run
    // into the stall time-out.
    if (pending <= 0 || acknowledged > m_acknowledged) {
        m_acknowledged = acknowledged;
        m_sinceProgress.restart();
    }
}

void Relay::Upstream::onProgressCheck()
{
    if (m_state != State::LoggingIn && m_state != State::Up)
        return;
    checkProgress();
    if (!m_sinceProgress.hasExpired(SendStallTimeout.count()))
        return;
    const qint64 pending = m_client.bytesUnacknowledged();
    m_client.abort();
    lose(QStringLiteral("it has taken none of the last %1 bytes sent to it for %2 s")
             .arg(pending)
             .arg(SendStallTimeout.count() / 1000));
}

bool Relay::Upstream::requestStatus()
{
    if (!send(Admin::ProtocolLines::Refresh))
        return false;
    // Only the first of several requests starts the time-out. After two requests the count is 2;
    // the first block brings it to 1 and takeInput() starts the time-out again for the second.
    if (m_blocksAwaited++ == 0)
        m_reader.expectBlock();
    return true;
}

// Clears what belongs to one connection. The count of failures stays, since the retry delay grows
// with it, and the greeting goes only now because lose() still reads it.
void Relay::Upstream::connectNow()
{
    m_state = State::Connecting;
    m_reader.reset();
    m_blocksAwaited = 0;
    m_greeting.clear();
    m_written = 0;
    m_acknowledged = 0;
    m_sinceProgress.restart();
    m_client.Connect();
}

void Relay::Upstream::onConnected()
{
    m_state = State::LoggingIn;
    m_client.WriteLn(m_password);  // the client wipes its own copy
    // Assigned, not added: the password is the first thing counted on the new connection.
    m_written = m_password.size() + 2;
    m_acknowledged = 0;
    m_sinceProgress.restart();
    m_progressTimer.start();
    m_settleTimer.start();
}

void Relay::Upstream::onAttemptFailed(const Admin::ConnectionError &error)
{
    // A failure reported after stop() must not lead to another attempt.
    if (m_state != State::Connecting)
        return;
    lose(error.text);
}

void Relay::Upstream::takeInput()
{
    // The state and the hold are looked at again on each turn, because whoever receives the
    // signals below may call stop() or holdBack() from there.
    while (m_state == State::LoggingIn || (m_state == State::Up && !m_heldBack)) {
        if (m_state == State::Up) {
            QByteArray framed;
            // Runs of lines are taken together only once logged in; before that each line has to
            // be seen singly for the greeting. A count of 0 leaves whatever comes next to read().
            if (const qsizetype count = m_reader.readLines(&framed); count > 0) {
                emit linesReceived(framed, count);
                continue;
            }
        }
        const Admin::Incoming in = m_reader.read();
        switch (in.kind) {
        case Admin::Incoming::Kind::Nothing:
        case Admin::Incoming::Kind::BlockPending:
            return;
        case Admin::Incoming::Kind::EmptyLine:
            break;
        case Admin::Incoming::Kind::Line:
            // The first 32 lines are kept. The 33rd settles the login and is handed on as output,
            // after cameUp(), so none is lost or told twice.
            if (m_state == State::LoggingIn && m_greeting.size() < MaxGreetingLines) {
                m_greeting.append(in.line);
                break;
            }
            // A server that turns the relay away says one line; this one talks on.
            settle();
            emit linesReceived(in.line + Admin::ServerSession::LineEnd, 1);
            break;
        case Admin::Incoming::Kind::Rejection:
            // Leaves the states in which this loop and the progress check act, and unlike lose()
            // starts no retry timer.
            m_state = State::Rejected;
            m_settleTimer.stop();
            m_progressTimer.stop();
            m_client.abort();
            emit logged(QStringLiteral("the game server at %1 refused the relay's password (%2); not trying again")
                            .arg(target(), Text::logQuoted(in.line)));
            emit passwordRejected();
            return;
        case Admin::Incoming::Kind::Block:
            // Only a logged-in admin is sent a status block.
            if (m_state == State::LoggingIn)
                settle();
            // A block nobody asked for finds the count at 0 and must not take it below.
            if (m_blocksAwaited > 0 && --m_blocksAwaited > 0)
                m_reader.expectBlock();
            emit blockReceived(m_block);
            break;
        case Admin::Incoming::Kind::Error:
            // The one error that does not end the connection: the loop goes on with the next
            // input.
            if (in.error.kind == Admin::ConnectionError::Kind::LineTooLong) {
                emit logged(QStringLiteral("the game server sent a line longer than %1 bytes; skipped")
                                .arg(Admin::LineBuffer::MaxLineLength));
                break;
            }
            // A late block says nothing about the socket, which may still be open, so it is closed
            // here before the retry.
            if (in.error.kind == Admin::ConnectionError::Kind::BlockTimedOut)
                m_client.abort();
            lose(in.error.text);
            return;
        }
    }
}

void Relay::Upstream::settle()
{
    // Both the timer and takeInput() call this, so a second call has to do nothing; cameUp() is
    // emitted once for a login.
    if (m_state != State::LoggingIn)
        return;
    m_settleTimer.stop();
    m_state = State::Up;
    // Reset by a login, not by a mere connection: a server that accepts and then turns the relay
    // away keeps lengthening the delay.
    m_failures = 0;
    emit logged(QStringLiteral("logged in to the game server at %1").arg(target()));
    emit cameUp();
}

void Relay::Upstream::lose(const QString &reason)
{
    // Kept because the state is overwritten below, while the texts and wentDown() depend on what
    // it was.
    const State was = m_state;
    m_settleTimer.stop();
    m_progressTimer.stop();
    m_reader.reset();
    m_blocksAwaited = 0;
    ++m_failures;
    m_state = State::Idle;
    QString why = reason;
    if (was == State::LoggingIn && !m_greeting.isEmpty()) {
        // Most likely another admin holds the seat: the server said so.
        why = QStringLiteral("turned away: %1").arg(Text::logQuoted(m_greeting.constLast()));
    }
    // The loss itself is already counted, so a connection lost after a login is tried again after
    // 1 s.
    const auto delay = retryDelay(m_failures);
    emit logged(QStringLiteral("%1 the game server at %2: %3; trying again in %4 s")
                    .arg(was == State::Up ? QStringLiteral("lost") : QStringLiteral("cannot log in to"), target(), why)
                    .arg(delay.count() / 1000));
    emit wentDown(was == State::Up, why);
    m_retryTimer.start(delay);
}
