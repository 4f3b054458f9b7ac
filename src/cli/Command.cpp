// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Command.h"

#include "admin/ErrorText.h"
#include "admin/ProtocolLines.h"
#include "cli/ExitCode.h"
#include "cli/ServerOutput.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <unistd.h>

#include <algorithm>

namespace Cli {

namespace {

// Lines the server never got are reported even after a signal, when
// printError() writes nothing more (it guards against a reader that has
// stopped reading): one short write, come what may.
void reportUnsent(const QString &message)
{
    const QByteArray text = (QLatin1String(AppInfo::CliExecutable) + QStringLiteral(": ") + message + u'\n').toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), size_t(text.size()));
}

}  // namespace

Command::Command(Session &session, ServerOutput &output, std::chrono::milliseconds wait)
    : m_session(session)
    , m_output(output)
{
    m_waitTimer.setSingleShot(true);
    // --wait promises at least that long; a coarse timer may fire 5% early.
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    m_waitTimer.setInterval(wait);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] { finish(ExitCode::Done); });

    connect(&session, &Session::loggedIn, this, [this] { start(); });
    connect(&session, &Session::lineReceived, this, [this](const QByteArray &line) {
        m_lastLine = line;
        takeLine(line);
    });
    connect(&session, &Session::blockReceived, this, [this](const TRefreshBlock &block) { onBlock(block); });
    connect(&session, &Session::serverClosed, this, [this](const QString &error) {
        // A relay that cut us off makes the close a failure, whatever the command.
        if (!m_cutOff.isEmpty())
            endEarly(ExitCode::ConnectionFailed, error);
        else
            onServerClosed(error);
    });
    connect(&session, &Session::rejected, this, [this](const QByteArray &line) {
        fail(ExitCode::Rejected, m_session.aboutTarget(Text::visibleControls(Text::Cp1252::toText(line))));
    });
    connect(&session, &Session::failed, this, &Command::endEarly);
    connect(&session, &Session::undelivered, this, [this](const QString &error) {
        reportUnsent(error);
        if (m_exitCode == ExitCode::Done)
            m_exitCode = ExitCode::ConnectionFailed;
    });
    connect(&session, &Session::left, this, [this] { emit finished(m_exitCode); });
    connect(&session, &Session::bytesWritten, this, [this] {
        if (m_waitAfterWrite && m_session.bytesToWrite() == 0) {
            m_waitAfterWrite = false;
            if (!m_finished)
                m_waitTimer.start();
        }
    });
    connect(&session, &Session::lineTooLong, this,
            [](const QString &error) { printError(Admin::errorBoxText(error)); });

    // A reader that went away (| head) ends us quietly; the farewell still goes.
    connect(&output, &ServerOutput::closed, this, [this] { finish(ExitCode::Done); });
    connect(&output, &ServerOutput::failed, this,
            [this](const QString &error) { fail(ExitCode::ConnectionFailed, error); });
}

void Command::run()
{
    m_session.open();
}

void Command::interrupt(int signalNumber)
{
    if (!m_finished && takeSignal(signalNumber))
        return;
    // Already leaving, the last bytes waiting for a server that does not
    // read: go without them.
    if (m_finished) {
        // Told twice: a line that never reached the server is no success.
        const QString unsent = m_session.unsentText();
        if (!unsent.isEmpty())
            reportUnsent(unsent);
        // What is still queued must not reach the server after all, once
        // reported as not sent.
        m_session.abandon();
        emit finished(unsent.isEmpty() ? m_exitCode : ExitCode::signalled(signalNumber));
        return;
    }
    finish(m_sent ? ExitCode::Done : ExitCode::signalled(signalNumber));
}

void Command::onLine(const QByteArray &line)
{
    m_output.printLine(line, m_replaying);
}

void Command::takeLine(const QByteArray &line)
{
    using namespace Admin::ProtocolLines;
    const bool json = m_output.style().json;
    if (line == RelayReplayStart) {
        m_loggedInToRelay = true;
        m_replaying = true;
        // Under JSON the lines carry "replayed" instead.
        if (!json)
            onLine(line);
        return;
    }
    if (line == RelayReplayEnd && m_replaying) {
        m_replaying = false;
        if (!json)
            onLine(line);
        return;
    }
    if (m_replaying) {
        onLine(line);
        return;
    }
    // A login the relay turned away: the connection closes next. (The relay
    // also says it is stopping to admins logged in; that is a lost connection.)
    if (line == RelayLockedOut || line == RelayCrowded || line == RelayCannotCheck
        || (line == RelayStopping && !m_loggedInToRelay)) {
        fail(ExitCode::RefusedByRelay, m_session.aboutTarget(Text::visibleControls(Text::Cp1252::toText(line))));
        return;
    }
    if (line.startsWith(RelayNotAllowedPrefix)) {
        // "Not allowed for <role>: <line>", about a line of ours.
        const qsizetype colon = line.indexOf(": ", RelayNotAllowedPrefix.size());
        if (colon >= 0 && m_session.hasSent(line.mid(colon + 2))) {
            onRelayAnswer(ExitCode::NotAllowed, line);
            return;
        }
    }
    if (line.startsWith(RelayNotSentPrefix) && m_session.hasSent(line.mid(RelayNotSentPrefix.size()))) {
        onRelayAnswer(ExitCode::NotSent, line);
        return;
    }
    if (line == RelayNoStatus && m_session.hasSent(Refresh)) {
        onRelayAnswer(ExitCode::NotSent, line);
        return;
    }
    if (line.startsWith(RelayHeldStatusPrefix)) {
        onHeldStatus(line);
        return;
    }
    if (line.startsWith(RelayCutOffPrefix)) {
        // Said before the relay closes: the error, once the close comes.
        m_cutOff = line;
        return;
    }
    onLine(line);
}

void Command::onRelayAnswer(int exitCode, const QByteArray &line)
{
    m_relayVerdict = std::max(m_relayVerdict, exitCode);
    onLine(line);
}

void Command::onHeldStatus(const QByteArray &line)
{
    onLine(line);
}

// The connection ended before the command had: why, and how many of the
// lines sent the server never took.
void Command::endEarly(int exitCode, const QString &error)
{
    QString text =
        m_cutOff.isEmpty() ? error : m_session.aboutTarget(Text::visibleControls(Text::Cp1252::toText(m_cutOff)));
    if (!m_cutOff.isEmpty())
        exitCode = ExitCode::ConnectionFailed;
    const qsizetype unsent = m_session.linesNotKnownTaken();
    // A stall says how many itself.
    if ((unsent > 0 || !m_cutOff.isEmpty()) && m_session.linesSent() > 0 && exitCode != ExitCode::TimedOut)
        text += m_cutOff.isEmpty()
            // Known as of the last look at the acknowledgements: an upper bound.
            ? QStringLiteral("; %1 of the %2 lines sent may not have reached the server")
                  .arg(unsent)
                  .arg(m_session.linesSent())
            // What it had read but not handled is dropped as well: only a bound is known here.
            : QStringLiteral("; the relay took at most %1 of the %2 lines sent")
                  .arg(m_session.linesSent() - unsent)
                  .arg(m_session.linesSent());
    fail(exitCode, text);
}

void Command::onBlock(const TRefreshBlock &)
{
    // Nobody asked for it: decoded and dropped.
}

bool Command::takeSignal(int)
{
    return false;
}

void Command::onServerClosed(const QString &error)
{
    // A server that turns us away says why in its last line (another admin
    // holds a server that serves one): that is the error, not the close.
    if (!m_lastLine.isEmpty()) {
        fail(ExitCode::ConnectionFailed,
             m_session.aboutTarget(QStringLiteral("the server closed the connection after \"%1\"")
                                       .arg(Text::visibleControls(Text::Cp1252::toText(m_lastLine)))));
        return;
    }
    fail(ExitCode::ConnectionFailed, error);
}

void Command::finishAfterWait()
{
    // --wait is for the answers to the last line, which cannot come before it is out.
    if (m_session.bytesToWrite() > 0)
        m_waitAfterWrite = true;
    else
        m_waitTimer.start();
}

void Command::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    m_waitTimer.stop();
    // Done, but the relay did not send some of it.
    m_exitCode = exitCode == ExitCode::Done ? m_relayVerdict : exitCode;
    m_session.leave();
}

void Command::fail(int exitCode, const QString &error)
{
    if (m_finished)
        return;
    printError(Admin::errorBoxText(error));
    finish(exitCode);
}

}  // namespace Cli
