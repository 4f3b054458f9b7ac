// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SendCommand.h"

#include "cli/ExitCode.h"

namespace Cli {

// Hands the lines to the session in list order, then leaves the ending to the base class's wait
// unless the server closes first.
SendCommand::SendCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait,
                         const QByteArrayList &lines, OnServerClose onClose)
    : Command(session, output, wait)
    , m_lines(lines)
    , m_onClose(onClose)
{
}

void SendCommand::start()
{
    for (const QByteArray &line : std::as_const(m_lines))
        m_session.sendLine(line);
    markSent();
    finishAfterWait();
}

void SendCommand::onServerClosed(const QString &error)
{
    // Finish ends with success and drops the error text.
    if (m_onClose == OnServerClose::Finish)
        finish(ExitCode::Done);
    else
        Command::onServerClosed(error);
}

}  // namespace Cli
