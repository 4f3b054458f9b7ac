// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCommand.h"

#include "admin/ProtocolLines.h"
#include "cli/ExitCode.h"
#include "cli/StatusText.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"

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
        m_otherLines.printLine(line, replaying());
}

void StatusCommand::onRelayAnswer(int exitCode, const QByteArray &line)
{
    // REFRESH not allowed, or no block at all: none will come.
    if (m_asked
        && (line == Admin::ProtocolLines::RelayNoStatus || line.endsWith(": " + Admin::ProtocolLines::Refresh))) {
        fail(exitCode, m_session.aboutTarget(Text::visibleControls(Text::Cp1252::toText(line))));
        return;
    }
    Command::onRelayAnswer(exitCode, line);
}

void StatusCommand::onHeldStatus(const QByteArray &line)
{
    // "Held status from <time>: <why>"
    const QByteArray rest = line.mid(Admin::ProtocolLines::RelayHeldStatusPrefix.size());
    const qsizetype colon = rest.indexOf(": ");
    m_heldAt = Text::Cp1252::toText(colon < 0 ? rest : rest.left(colon));
    const QString why = colon < 0 ? QString() : Text::Cp1252::toText(rest.mid(colon + 2));
    // Not one of the other lines: the answer is not what it seems without it.
    printError(m_session.aboutTarget(
        Text::visibleControls(QStringLiteral("the status is the relay's last, from %1; %2").arg(m_heldAt, why))));
}

void StatusCommand::onBlock(const TRefreshBlock &block)
{
    if (!m_asked)
        return;
    if (m_json)
        m_output.printBytes(statusJson(block, m_server, m_heldAt));
    else
        m_output.printBytes(prefixedLines(statusTable(block), m_server));
    finish(ExitCode::Done);
}

}  // namespace Cli
