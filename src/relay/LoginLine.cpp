// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LoginLine.h"

#include "text/Cp1252.h"

namespace Relay {

std::optional<LoginLine> parseLoginLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    // "ann:a:b" gives the name "ann" and the password "a:b"; ":x" gives an empty name, not
    // nullopt.
    return LoginLine{Text::Cp1252::toText(line.left(colon)), line.mid(colon + 1)};
}

}  // namespace Relay
