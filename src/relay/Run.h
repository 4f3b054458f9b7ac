// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Commands.h"
#include "relay/Config.h"

namespace Relay {

// `run`: the relay in the foreground until SIGTERM, with the configuration
// already read and checked. Returns the process's exit code (ExitCode).
int runRelay(const Config &config, CommandIo &io);

}  // namespace Relay
