// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Keeping the admin password out of places it could be read from later: a
// core dump, /proc/<pid>/mem, memory handed back and reused.
namespace Admin {

// Overwrites the text in place, every copy that shares it included, then
// empties it. For buffers that hold a password once it has been used; never
// for an array handed to Qt, which may keep sharing it (QIODevice::write()
// of a QByteArray can queue the array itself).
void wipe(QByteArray &bytes);
void wipe(QString &text);

// Marks the process non-dumpable: no core file, and no other process of the
// same user may attach to it or read its memory. False if the system refused.
bool keepOutOfCoreDumps();

}  // namespace Admin
