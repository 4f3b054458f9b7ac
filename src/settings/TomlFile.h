// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TomlError.h"

#include <QByteArray>
#include <QString>

#include <toml++/toml.h>

#include <optional>

namespace Settings {

struct TomlRead
{
    std::optional<toml::table> root;
    TomlError error;  // when there is no root
};

// The TOML text as read from path (which only names it in errors).
TomlRead parseToml(const QByteArray &text, const QString &path);

// The whole file, or an error when it cannot be read or is larger than
// maxBytes (then "not <what>", as "not a configuration file").
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes, const QString &what, TomlError *error);

int tomlLine(const toml::node &node);
// The key's own line, or its value's when the key has none.
int tomlKeyLine(const toml::key &key, const toml::node &node);
QString tomlKeyText(const toml::key &key);
// "a table", "an integer", ... for messages that say what was found.
QString tomlTypeName(const toml::node &node);

// The node's string; a TomlFailure naming key when it is something else.
QString tomlString(const toml::node &node, const QString &key);
// A port's text, for the console's port rules to read: a number as its
// digits, a string as it stands ("23073", "$5A21", "0x5A21"); a TomlFailure
// naming key when it is something else.
QString tomlPortText(const toml::node &node, const QString &key);
// The "unknown key" failure, listing the keys known where it stands.
[[noreturn]] void failUnknownKey(const toml::key &key, const toml::node &node, const QString &keyName,
                                 const QStringList &known);

}  // namespace Settings
