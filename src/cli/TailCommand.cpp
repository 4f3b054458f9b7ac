// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TailCommand.h"

#include "cli/ExitCode.h"

namespace Cli {

// Sends nothing of its own: start only calls markSent, and the server closing the connection
// finishes it with Done.
TailCommand::TailCommand(Session &session, ServerOutput &output)
    : Command(session, output, std::chrono::milliseconds(0))
{
}

void TailCommand::start()
{
    markSent();
}

void TailCommand::onServerClosed(const QString &)
{
    finish(ExitCode::Done);
}

}  // namespace Cli
