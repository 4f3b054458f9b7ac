// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace Relay {

// A line of the protocol as the relay's log shows it: in double quotes,
// Windows-1252 decoded, control characters, '"' and '\' escaped, so that one
// event stays on one log line whatever the bytes.
QString quotedLine(const QByteArray &line);

}  // namespace Relay
