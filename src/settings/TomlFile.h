// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TomlError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// One table of a file, read strictly, as a reader that must account for every
// key: each key must be one it knows, each required one present, and every
// failure is a TomlFailure naming the key by its dotted path ("server.port").
class TomlTable final
{
    Q_DISABLE_COPY_MOVE(TomlTable)

public:
    // prefix names the table in keys ("server", "servers.home"); empty at the top.
    TomlTable(const toml::table &table, QString prefix);

    [[noreturn]] void fail(int line, const QString &key, const QString &message) const;
    QString keyName(const QString &key) const;

    // Every key of the table must be one of these.
    void allowOnly(const QStringList &known) const;

    const toml::node *find(const QString &key) const;
    const toml::node &require(const QString &key) const;

    QString string(const toml::node &node, const QString &key) const;
    QString string(const QString &key, const QString &fallback) const;
    QStringList stringList(const toml::node &node, const QString &key) const;
    int integer(const QString &key, int fallback, int minimum, int maximum) const;
    bool boolean(const QString &key, bool fallback) const;
    // The table under key; an empty one when it is absent and not required.
    const toml::table &subTable(const QString &key, bool required) const;

    int tableLine() const;
    const toml::table &table() const;

private:
    const toml::table &m_table;
    QString m_prefix;
};

}  // namespace Settings
