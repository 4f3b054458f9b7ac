// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Roles.h"

#include "admin/ProtocolLines.h"

namespace {

// Blanks the server may skip before a command: a prefix must not be dodged
// by a leading space.
QByteArray commandPart(const QByteArray &line)
{
    qsizetype at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return line.mid(at);
}

}  // namespace

bool Relay::Role::allows(const QByteArray &line) const
{
    const QByteArray command = commandPart(line);
    if (onlyRefresh)
        return command == Admin::ProtocolLines::Refresh;
    // Case-blind, so that "shutdown" is as denied as "SHUTDOWN" whatever the
    // server makes of it.
    for (const QByteArray &prefix : deny) {
        if (command.size() >= prefix.size() && qstrnicmp(command.constData(), prefix.constData(), prefix.size()) == 0)
            return false;
    }
    return true;
}

Relay::Role Relay::ownerRole()
{
    return Role{QLatin1String(OwnerRole), {}, false};
}

Relay::Role Relay::viewerRole()
{
    return Role{QLatin1String(ViewerRole), {}, true};
}
