// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Keeping the admin password out of places it could be read from later: a
// core dump, /proc/<pid>/mem, memory handed back and reused.
namespace Admin {

// Overwrites the whole of the array's own buffer (its free space too) and
// empties the array. Bytes still shared with another copy are only let go:
// that copy may be in use on another thread or queued by Qt
// (QIODevice::write() of a QByteArray can keep the array itself), so the
// last holder wipes them. Bytes Qt does not own (fromRawData()) are not ours
// to write either. Every holder of a password therefore wipes its own copy.
void wipe(QByteArray &bytes);
void wipe(QString &text);

// Marks the process non-dumpable: no core file, and no other process of the
// same user may attach to it or read its memory. False if the system refused.
bool keepOutOfCoreDumps();

}  // namespace Admin
