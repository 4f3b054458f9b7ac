// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Command.h"

#include "admin/ErrorText.h"
#include "cli/ExitCode.h"
#include "cli/ServerOutput.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <unistd.h>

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
    connect(&session, &Session::lineReceived, this, [this](const QByteArray &line) { onLine(line); });
    connect(&session, &Session::blockReceived, this, [this](const TRefreshBlock &block) { onBlock(block); });
    connect(&session, &Session::serverClosed, this, [this](const QString &error) { onServerClosed(error); });
    connect(&session, &Session::rejected, this, [this](const QByteArray &line) {
        fail(ExitCode::Rejected, Text::visibleControls(Text::Cp1252::toText(line)));
    });
    connect(&session, &Session::failed, this, &Command::fail);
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
    m_output.printLine(line);
}

void Command::onBlock(const TRefreshBlock &)
{
    // Nobody asked for it: decoded and dropped.
}

void Command::onServerClosed(const QString &error)
{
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
    m_exitCode = exitCode;
    m_session.leave();
}

void Command::fail(int exitCode, const QString &error)
{
    if (m_finished)
        return;
    printError(Admin::errorBoxText(error));
    finish(exitCode);
}
