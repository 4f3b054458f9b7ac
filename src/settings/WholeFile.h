// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace Settings {

// Puts `bytes` in place as the whole file at `path`, all or nothing: a new
// file renamed over the old one, on disk (file and directory entry) when this
// returns. False when it failed; the old file, if any, is then as it was
// (unless the directory refuses new files and the file has to be rewritten
// in place, the one case where a failed write can leave it cut short).
[[nodiscard]] bool writeWholeFile(const QString &path, const QByteArray &bytes);

// "Unable to write to <full path>", the words for a failed writeWholeFile().
QString unableToWrite(const QString &path);

}  // namespace Settings
