// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Settings {

// Where a strictly read TOML file went wrong, and why.
struct TomlError
{
    QString file;
    int line = 0;  // 0 when the file could not be read at all
    QString key;   // dotted, "server.port"; empty for a syntax error
    QString message;

    // "file:line: key: message", the parts that are known.
    QString text() const;
};

// Thrown by the readers of TomlFile.h (and by callers' own checks) while walking a
// parsed file; the file's name is added where it is caught.
struct TomlFailure
{
    int line;
    QString key;
    QString message;
};

}  // namespace Settings
