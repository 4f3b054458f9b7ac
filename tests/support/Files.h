// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// Whole files, for tests that set up or check a file on disk.

// The file's bytes; a file that cannot be read gives "<unreadable: reason>",
// which no test expects, so a comparison fails and says why.
QByteArray readFile(const QString &path);

// Creates or replaces the file with exactly these bytes; false (and a
// warning that says why) when that fails: QVERIFY(writeFile(...)).
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);

}  // namespace TestSupport
