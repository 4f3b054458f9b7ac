// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace Text {

// A protocol line as a program's log shows it: in double quotes, Windows-1252
// decoded, control characters written as \xHH and '"' and '\' escaped, so
// that one event stays on one log line whatever the bytes.
QString logQuoted(const QByteArray &line);

}  // namespace Text
