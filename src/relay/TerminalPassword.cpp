// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TerminalPassword.h"

#include "admin/SecretInput.h"

std::optional<QByteArray> Relay::askOnTerminal(const QString &prompt)
{
    // Asked only on a terminal that is stdin: the relay is run by hand for
    // these commands, and a pipe into it is a script that should say so.
    return Admin::readHiddenLine(prompt, Admin::Terminal::Stdin);
}
