// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ShellCommand.h"

#include "admin/ErrorText.h"
#include "cli/ServerOutput.h"
#include "text/Cp1252.h"

ShellCommand::ShellCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait,
                           ReaderFactory makeReader)
    : Command(session, output, wait)
    , m_makeReader(std::move(makeReader))
{
    connect(&session, &Session::bytesWritten, this, &ShellCommand::pauseWhileQueued);
}

void ShellCommand::start()
{
    // Ctrl-C or SIGTERM in a shell is a way to leave, not a failure.
    markSent();
    m_reader = m_makeReader();
    m_output.setWriter([reader = m_reader.get()](const QByteArray &bytes) { return reader->printAbove(bytes); });
    connect(m_reader.get(), &LineReader::lineRead, this, [this](const QString &line) {
        m_session.sendLine(Text::Cp1252::fromText(line));
        pauseWhileQueued();
    });
    connect(m_reader.get(), &LineReader::lineTooLong, this,
            [](const QString &error) { printError(Admin::errorBoxText(error)); });
    connect(m_reader.get(), &LineReader::endOfInput, this, &ShellCommand::finishAfterWait);
    m_reader->start();
}

void ShellCommand::pauseWhileQueued()
{
    if (!m_reader)
        return;
    // Going on only once half has drained reads in large steps, not a line at a time.
    const qint64 queued = m_session.bytesToWrite();
    if (queued > MaxQueuedBytes)
        m_reader->setPaused(true);
    else if (queued <= MaxQueuedBytes / 2)
        m_reader->setPaused(false);
}
