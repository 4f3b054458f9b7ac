// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QString>

namespace Cli {

// The answer of the status command, from one status block.

// The player list with the console's seven columns, then the status labels
// one per line, each text as the window shows it (control characters made
// visible). Ends in a line feed.
QString statusTable(const TRefreshBlock &block);

// One JSON object on one line, the values as stored: names and map decoded
// from Windows-1252 and nothing else done to them (controls, DEL and C1
// included, are written as JSON escapes), times in seconds,
// "modeName" null for modes without a name. Ends in a line feed.
QByteArray statusJson(const TRefreshBlock &block);

}  // namespace Cli
