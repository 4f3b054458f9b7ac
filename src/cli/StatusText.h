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
// With server set, the object begins with a "server" key naming it. With
// heldAt set (a relay's last block, not the server's now), it ends with
// "stale":true and "time", when that block arrived.
QByteArray statusJson(const TRefreshBlock &block, const QString &server = {}, const QString &heldAt = {});

// A JSON string, quotes included, DEL and the C1 controls escaped as well
// as Qt escapes the C0 ones (a terminal acts on all of them).
QByteArray jsonText(const QString &text);

}  // namespace Cli
