// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/TomlFile.h"

#include <QFile>
#include <QStringList>

namespace Settings {

// Turns the bytes of a TOML file into typed, checked values, with errors that point at the line
// and dotted key. readSmallFile loads the bytes under a size limit and parseToml builds the table;
// both hand failures back as a TomlError. TomlTable then wraps one table of the result together
// with its dotted prefix, and its getters throw a TomlFailure on a wrong type, a number out of
// range or a missing required key. Code that walks a table therefore needs a catch around it,
// while reading and parsing need their results tested.
QString TomlError::text() const
{
    QString where = file;
    if (line > 0)
        where += u':' + QString::number(line);
    // The arguments go in with a single arg call, so a "%1" inside a file name or message is not
    // taken for a placeholder.
    return key.isEmpty() ? QStringLiteral("%1: %2").arg(where, message)
                         : QStringLiteral("%1: %2: %3").arg(where, key, message);
}

TomlRead parseToml(const QByteArray &text, const QString &path)
{
    try {
        // The length is passed along, so a NUL byte in the text reaches the parser instead of
        // cutting the text short.
        return {toml::parse(std::string_view(text.constData(), size_t(text.size())), path.toStdString()), {}};
    } catch (const toml::parse_error &error) {
        return {std::nullopt,
                {path, int(error.source().begin.line), {}, QString::fromStdString(std::string(error.description()))}};
    }
}

// An empty file gives an empty array, not nullopt. `what` completes the phrase "not ...", as in
// "not a settings file", and `error` has to point to an object.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes, const QString &what, TomlError *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = {path, 0, {}, QStringLiteral("cannot read it: %1").arg(file.errorString())};
        return std::nullopt;
    }
    // One byte past the limit tells a file of exactly maxBytes from a larger one.
    QByteArray text = file.read(maxBytes + 1);
    if (text.size() > maxBytes) {
        *error = {path, 0, {}, QStringLiteral("larger than %1 bytes: not %2").arg(maxBytes).arg(what)};
        return std::nullopt;
    }
    return text;
}

int tomlLine(const toml::node &node)
{
    return int(node.source().begin.line);
}

int tomlKeyLine(const toml::key &key, const toml::node &node)
{
    // Parsed lines count from 1, so 0 means the key has no position of its own and the value's is
    // used.
    return int(key.source().begin.line ? key.source().begin.line : node.source().begin.line);
}

QString tomlKeyText(const toml::key &key)
{
    return QString::fromStdString(std::string(key.str()));
}

QString tomlTypeName(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::table:
        return QStringLiteral("a table");
    case toml::node_type::array:
        return QStringLiteral("an array");
    case toml::node_type::string:
        return QStringLiteral("a string");
    case toml::node_type::integer:
        return QStringLiteral("an integer");
    case toml::node_type::floating_point:
        return QStringLiteral("a number with a fraction");
    case toml::node_type::boolean:
        return QStringLiteral("a boolean");
    // What remains for a parsed value is a date, a time or both together.
    default:
        return QStringLiteral("a date or time");
    }
}

QString tomlString(const toml::node &node, const QString &key)
{
    if (!node.is_string())
        throw TomlFailure{tomlLine(node), key, QStringLiteral("expected a string, found %1").arg(tomlTypeName(node))};
    return QString::fromStdString(*node.value<std::string>());
}

// Accepts 27015 and "27015" alike and gives the same text for both. Neither the range nor the
// digits of a string are checked here.
QString tomlPortText(const toml::node &node, const QString &key)
{
    if (node.is_integer())
        return QString::number(*node.value<int64_t>());
    if (node.is_string())
        return QString::fromStdString(*node.value<std::string>());
    throw TomlFailure{tomlLine(node), key, QStringLiteral("expected a port number, found %1").arg(tomlTypeName(node))};
}

void failUnknownKey(const toml::key &key, const toml::node &node, const QString &keyName, const QStringList &known)
{
    throw TomlFailure{tomlKeyLine(key, node), keyName,
                      QStringLiteral("unknown key (known here: %1)").arg(known.join(QLatin1String(", ")))};
}

TomlTable::TomlTable(const toml::table &table, QString prefix)
    : m_table(table)
    , m_prefix(std::move(prefix))
{
}

// Has to throw, never return: require, integer and others use the node right after calling it on a
// bad one.
void TomlTable::fail(int line, const QString &key, const QString &message) const
{
    throw TomlFailure{line, key, message};
}

QString TomlTable::keyName(const QString &key) const
{
    // With the prefix "server", "port" becomes "server.port"; in a table without a prefix it stays
    // "port".
    return m_prefix.isEmpty() ? key : m_prefix + u'.' + key;
}

void TomlTable::allowOnly(const QStringList &known) const
{
    // Covers this level only, so a nested table needs its own call. The walk goes in key order,
    // not file order, and the first unknown key ends it.
    for (auto &&[key, node] : m_table) {
        const QString name = tomlKeyText(key);
        if (!known.contains(name))
            failUnknownKey(key, node, keyName(name), known);
    }
}

const toml::node *TomlTable::find(const QString &key) const
{
    return m_table.get(key.toStdString());
}

const toml::node &TomlTable::require(const QString &key) const
{
    const toml::node *node = find(key);
    if (!node)
        fail(tableLine(), keyName(key), QStringLiteral("missing, and it is required"));
    return *node;
}

QString TomlTable::string(const toml::node &node, const QString &key) const
{
    return tomlString(node, keyName(key));
}

// The fallback stands in for an absent key only; a value of another type throws.
QString TomlTable::string(const QString &key, const QString &fallback) const
{
    const toml::node *node = find(key);
    return node ? string(*node, key) : fallback;
}

QStringList TomlTable::stringList(const toml::node &node, const QString &key) const
{
    if (!node.is_array())
        fail(tomlLine(node), keyName(key),
             QStringLiteral("expected an array of strings, found %1").arg(tomlTypeName(node)));
    QStringList values;
    for (const toml::node &item : *node.as_array())
        values << string(item, key);
    return values;
}

int TomlTable::integer(const QString &key, int fallback, int minimum, int maximum) const
{
    const toml::node *node = find(key);
    if (!node)
        return fallback;
    if (!node->is_integer())
        fail(tomlLine(*node), keyName(key), QStringLiteral("expected an integer, found %1").arg(tomlTypeName(*node)));
    const int64_t value = *node->value<int64_t>();
    // Compared in 64 bits before narrowing: 4294967297 is refused here, where a cast first would
    // have made it 1. The fallback is not held to the range.
    if (value < minimum || value > maximum)
        fail(tomlLine(*node), keyName(key),
             QStringLiteral("%1 is out of range, expected %2 to %3").arg(value).arg(minimum).arg(maximum));
    return int(value);
}

bool TomlTable::boolean(const QString &key, bool fallback) const
{
    const toml::node *node = find(key);
    if (!node)
        return fallback;
    if (!node->is_boolean())
        fail(tomlLine(*node), keyName(key),
             QStringLiteral("expected true or false, found %1").arg(tomlTypeName(*node)));
    return *node->value<bool>();
}

const toml::table &TomlTable::subTable(const QString &key, bool required) const
{
    // Static, so that the returned reference outlives the call. An absent optional table then
    // reads as one without keys, and lookups in it give their fallbacks.
    static const toml::table empty;
    const toml::node *node = required ? &require(key) : find(key);
    if (!node)
        return empty;
    if (!node->is_table())
        fail(tomlLine(*node), keyName(key), QStringLiteral("expected a table, found %1").arg(tomlTypeName(*node)));
    return *node->as_table();
}

int TomlTable::tableLine() const
{
    return m_table.source().begin.line ? tomlLine(m_table) : 1;
}

const toml::table &TomlTable::table() const
{
    return m_table;
}

}  // namespace Settings
