// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCommand.h"

#include "cli/ExitCode.h"
#include "cli/StatusText.h"

#include <unistd.h>

namespace Cli {

StatusCommand::StatusCommand(Session &session, ServerOutput &output, const OutputStyle &style, bool json, bool quiet)
    // The answer is complete when it is printed; --wait plays no part.
    : Command(session, output, std::chrono::milliseconds(0))
    // The other lines on stderr are for a person: text, not JSON.
    , m_otherLines({style.raw, style.timestamps, false, style.server}, STDERR_FILENO)
    , m_server(style.server)
    , m_json(json)
    , m_quiet(quiet)
{
}

void StatusCommand::start()
{
    m_session.requestStatus();
    m_asked = true;
}

void StatusCommand::onLine(const QByteArray &line)
{
    if (!m_quiet)
        m_otherLines.printLine(line);
}

void StatusCommand::onBlock(const TRefreshBlock &block)
{
    if (!m_asked)
        return;
    if (m_json)
        m_output.printBytes(statusJson(block, m_server));
    else
        m_output.printBytes(prefixedLines(statusTable(block), m_server));
    finish(ExitCode::Done);
}

}  // namespace Cli
