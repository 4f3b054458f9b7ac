// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Command.h"
#include "cli/LineReader.h"

#include <memory>

// shell: each line read from stdin goes to the server as a command line,
// while the server's lines are printed as they arrive. Ends at the end of
// the input, after --wait.
class ShellCommand final : public Command
{
    Q_OBJECT

public:
    ShellCommand(Session &session, ServerOutput &output, std::chrono::milliseconds wait);

protected:
    void start() override;

private:
    std::unique_ptr<LineReader> m_reader;
};
