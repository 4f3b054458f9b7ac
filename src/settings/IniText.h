// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The ini layout over the raw bytes of a file, with no file access, so that
// the rules can be tested and fuzzed on their own. Names are compared without
// regard to letter case, on the Windows-1252 text of the bytes.

namespace Settings {

// The value of the first entry `name` in the last section `section`; empty
// text when there is no such section or entry.
QString readIniValue(QByteArrayView bytes, QStringView section, QStringView name);

// `bytes` with the entry `name` of the last section `section` set to `value`:
// the line of an existing entry becomes its name as it stands, "=" and the
// value as given, dropping the old line's blanks; a missing entry is added at
// the end of the section, a missing section at the end of the text. Every
// other line is kept byte for byte, so updating twice gives what updating
// once gave.
QByteArray updateIniValue(QByteArrayView bytes, QStringView section, QStringView name, QStringView value);

}  // namespace Settings
