// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ShellCommand.h"

#include "admin/ErrorText.h"
#include "cli/ServerOutput.h"
#include "text/Cp1252.h"

ShellCommand::ShellCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait)
    : Command(session, output, wait)
{
}

void ShellCommand::start()
{
    // Ctrl-C or SIGTERM in a shell is a way to leave, not a failure.
    markSent();
    m_reader = LineReader::forStdin();
    m_output.setWriter([reader = m_reader.get()](const QByteArray &bytes) { return reader->printAbove(bytes); });
    connect(m_reader.get(), &LineReader::lineRead, this,
            [this](const QString &line) { m_session.sendLine(Cp1252::fromText(line)); });
    connect(m_reader.get(), &LineReader::lineTooLong, this,
            [](const QString &error) { printError(Admin::errorBoxText(error)); });
    connect(m_reader.get(), &LineReader::endOfInput, this, &ShellCommand::finishAfterWait);
    m_reader->start();
}
