// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCommand.h"

#include "cli/ExitCode.h"
#include "cli/StatusText.h"

#include <unistd.h>

namespace Cli {

StatusCommand::StatusCommand(Session &session, ServerOutput &output, OutputStyle style, bool json)
    // The answer is complete when it is printed; --wait plays no part.
    : Command(session, output, std::chrono::milliseconds(0))
    , m_otherLines(style, STDERR_FILENO)
    , m_json(json)
{
}

void StatusCommand::start()
{
    m_session.requestStatus();
    m_asked = true;
}

void StatusCommand::onLine(const QByteArray &line)
{
    m_otherLines.printLine(line);
}

void StatusCommand::onBlock(const TRefreshBlock &block)
{
    if (!m_asked)
        return;
    if (m_json)
        m_output.printBytes(statusJson(block));
    else
        m_output.printText(statusTable(block));
    finish(ExitCode::Done);
}

}  // namespace Cli
