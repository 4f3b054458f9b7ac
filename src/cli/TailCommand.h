// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Command.h"

namespace Cli {

// tail: sends nothing after the password and prints every server line until
// the server closes the connection or a signal ends it.
class TailCommand final : public Command
{
    Q_OBJECT

public:
    TailCommand(Session &session, ServerOutput &output);

protected:
    void start() override;
    void onServerClosed(const QString &error) override;
};

}  // namespace Cli
