// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Settings {

// Makes the entries of directory `dir` durable: a file created in it or
// renamed into it survives a power cut only once the directory itself is on
// disk, which syncing the file does not cover. Best effort: the file's own
// bytes are already on disk when this runs, so a failure is not reported.
void syncDirectory(const QString &dir);

}  // namespace Settings
