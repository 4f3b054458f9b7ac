// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Config.h"

#include "admin/PortText.h"
#include "text/Cp1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <toml++/toml.h>

#include <functional>

namespace {

// Anything larger is no configuration file (a log, /dev/zero).
constexpr qint64 MaxConfigBytes = 1024 * 1024;
constexpr int DefaultKeepDays = 90;
constexpr int DefaultPollSeconds = 30;
constexpr int MaxKeepDays = 100 * 366;
constexpr int MaxPollSeconds = 24 * 60 * 60;
constexpr char DefaultHost[] = "127.0.0.1";

struct Failure
{
    Relay::ConfigError error;
};

int lineOf(const toml::node &node)
{
    return int(node.source().begin.line);
}

QString typeName(const toml::node &node)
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
    default:
        return QStringLiteral("a date or time");
    }
}

// Reads one table: each key must be known to it, each required one present.
class TableReader final
{
public:
    TableReader(const QString &file, const toml::table &table, QString prefix)
        : m_file(file)
        , m_table(table)
        , m_prefix(std::move(prefix))
    {
    }

    [[noreturn]] void fail(int line, const QString &key, const QString &message) const
    {
        throw Failure{{m_file, line, key, message}};
    }

    QString keyName(const QString &key) const { return m_prefix.isEmpty() ? key : m_prefix + u'.' + key; }

    // Every key of the table must be one of these.
    void allowOnly(const QStringList &known) const
    {
        for (auto &&[key, node] : m_table) {
            const QString name = QString::fromStdString(std::string(key.str()));
            if (!known.contains(name)) {
                fail(int(key.source().begin.line ? key.source().begin.line : node.source().begin.line), keyName(name),
                     QStringLiteral("unknown key (known here: %1)").arg(known.join(QLatin1String(", "))));
            }
        }
    }

    const toml::node *find(const QString &key) const { return m_table.get(key.toStdString()); }

    const toml::node &require(const QString &key) const
    {
        const toml::node *node = find(key);
        if (!node)
            fail(tableLine(), keyName(key), QStringLiteral("missing, and it is required"));
        return *node;
    }

    QString string(const toml::node &node, const QString &key) const
    {
        if (!node.is_string())
            fail(lineOf(node), keyName(key), QStringLiteral("expected a string, found %1").arg(typeName(node)));
        return QString::fromStdString(*node.value<std::string>());
    }

    QString string(const QString &key, const QString &fallback) const
    {
        const toml::node *node = find(key);
        return node ? string(*node, key) : fallback;
    }

    int integer(const QString &key, int fallback, int minimum, int maximum) const
    {
        const toml::node *node = find(key);
        if (!node)
            return fallback;
        if (!node->is_integer())
            fail(lineOf(*node), keyName(key), QStringLiteral("expected an integer, found %1").arg(typeName(*node)));
        const int64_t value = *node->value<int64_t>();
        if (value < minimum || value > maximum)
            fail(lineOf(*node), keyName(key),
                 QStringLiteral("%1 is out of range, expected %2 to %3").arg(value).arg(minimum).arg(maximum));
        return int(value);
    }

    // The console's port rules: a number, or a string in the port field's
    // forms ("23073", "$5A21", "0x5A21").
    quint16 port(const QString &key) const
    {
        const toml::node &node = require(key);
        QString text;
        if (node.is_integer())
            text = QString::number(*node.value<int64_t>());
        else if (node.is_string())
            text = QString::fromStdString(*node.value<std::string>());
        else
            fail(lineOf(node), keyName(key), QStringLiteral("expected a port number, found %1").arg(typeName(node)));
        const Admin::PortParse parsed = Admin::parsePort(text);
        if (!parsed.port)
            fail(lineOf(node), keyName(key), parsed.error);
        return *parsed.port;
    }

    const toml::table &subTable(const QString &key, bool required) const
    {
        static const toml::table empty;
        const toml::node *node = required ? &require(key) : find(key);
        if (!node)
            return empty;
        if (!node->is_table())
            fail(lineOf(*node), keyName(key), QStringLiteral("expected a table, found %1").arg(typeName(*node)));
        return *node->as_table();
    }

    int tableLine() const { return m_table.source().begin.line ? lineOf(m_table) : 1; }
    const toml::table &table() const { return m_table; }

private:
    const QString &m_file;
    const toml::table &m_table;
    QString m_prefix;
};

Relay::ServerSection readServer(const QString &file, const toml::table &root, const QString &configDir)
{
    const TableReader server(file, TableReader(file, root, {}).subTable(QStringLiteral("server"), true),
                             QStringLiteral("server"));
    server.allowOnly({QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("password_file")});
    Relay::ServerSection section;
    section.host = server.string(QStringLiteral("host"), QLatin1String(DefaultHost));
    section.port = server.port(QStringLiteral("port"));
    const QString passwordFile = server.string(QStringLiteral("password_file"), {});
    // A relative name is taken from the configuration's folder, not from
    // wherever the relay happened to be started.
    if (!passwordFile.isEmpty())
        section.passwordFile = QDir(configDir).absoluteFilePath(passwordFile);
    return section;
}

Relay::ListenSection readListen(const QString &file, const toml::table &root, const Relay::ServerSection &server)
{
    const TableReader listen(file, TableReader(file, root, {}).subTable(QStringLiteral("listen"), true),
                             QStringLiteral("listen"));
    listen.allowOnly({QStringLiteral("address"), QStringLiteral("port")});
    Relay::ListenSection section;
    section.address = listen.string(QStringLiteral("address"), QLatin1String(DefaultHost));
    section.port = listen.port(QStringLiteral("port"));
    // The relay would log in to itself, over and over.
    if (section.port == server.port && section.address == server.host) {
        listen.fail(lineOf(*listen.find(QStringLiteral("port"))), listen.keyName(QStringLiteral("port")),
                    QStringLiteral("the same address and port as the server's: the relay would connect to itself"));
    }
    return section;
}

Relay::StoreSection readStore(const QString &file, const toml::table &root)
{
    const TableReader store(file, TableReader(file, root, {}).subTable(QStringLiteral("store"), true),
                            QStringLiteral("store"));
    store.allowOnly({QStringLiteral("database"), QStringLiteral("keep_days"), QStringLiteral("poll_seconds")});
    Relay::StoreSection section;
    const toml::node &database = store.require(QStringLiteral("database"));
    const Relay::DatabaseUrlParse url = Relay::parseDatabaseUrl(store.string(database, QStringLiteral("database")));
    if (!url.url)
        store.fail(lineOf(database), store.keyName(QStringLiteral("database")), url.error);
    section.database = *url.url;
    section.keepDays = store.integer(QStringLiteral("keep_days"), DefaultKeepDays, 0, MaxKeepDays);
    section.pollSeconds = store.integer(QStringLiteral("poll_seconds"), DefaultPollSeconds, 0, MaxPollSeconds);
    return section;
}

QMap<QString, Relay::Role> readRoles(const QString &file, const toml::table &root)
{
    QMap<QString, Relay::Role> roles;
    roles.insert(QLatin1String(Relay::OwnerRole), Relay::ownerRole());
    roles.insert(QLatin1String(Relay::ViewerRole), Relay::viewerRole());

    const TableReader all(file, TableReader(file, root, {}).subTable(QStringLiteral("roles"), false),
                          QStringLiteral("roles"));
    for (auto &&[key, node] : all.table()) {
        const QString name = QString::fromStdString(std::string(key.str()));
        if (roles.contains(name))
            all.fail(lineOf(node), all.keyName(name), QStringLiteral("this role is built in and cannot be changed"));
        const TableReader role(file, all.subTable(name, true), all.keyName(name));
        role.allowOnly({QStringLiteral("deny")});
        Relay::Role result{name, {}, false};
        if (const toml::node *deny = role.find(QStringLiteral("deny"))) {
            const QString denyKey = role.keyName(QStringLiteral("deny"));
            if (!deny->is_array())
                role.fail(lineOf(*deny), denyKey,
                          QStringLiteral("expected an array of strings, found %1").arg(typeName(*deny)));
            for (const toml::node &prefix : *deny->as_array()) {
                const QString text = role.string(prefix, QStringLiteral("deny"));
                if (text.trimmed().isEmpty())
                    role.fail(lineOf(prefix), denyKey, QStringLiteral("an empty prefix would deny every line"));
                result.deny.append(Text::Cp1252::fromText(text.trimmed()));
            }
        }
        roles.insert(name, result);
    }
    return roles;
}

}  // namespace

std::optional<Relay::Role> Relay::Config::role(const QString &name) const
{
    const auto found = roles.constFind(name);
    if (found == roles.constEnd())
        return std::nullopt;
    return *found;
}

QString Relay::ConfigError::text() const
{
    QString where = file;
    if (line > 0)
        where += u':' + QString::number(line);
    return key.isEmpty() ? QStringLiteral("%1: %2").arg(where, message)
                         : QStringLiteral("%1: %2: %3").arg(where, key, message);
}

Relay::ConfigRead Relay::parseConfig(const QByteArray &text, const QString &path)
{
    toml::table root;
    try {
        root = toml::parse(std::string_view(text.constData(), size_t(text.size())), path.toStdString());
    } catch (const toml::parse_error &error) {
        return {std::nullopt,
                {path, int(error.source().begin.line), {}, QString::fromStdString(std::string(error.description()))}};
    }

    try {
        // Tables that later versions may add ([[schedule]], [[alert]]) are
        // unknown keys today, and an error rather than something ignored.
        TableReader(path, root, {})
            .allowOnly(
                {QStringLiteral("server"), QStringLiteral("listen"), QStringLiteral("store"), QStringLiteral("roles")});
        Config config;
        config.path = path;
        config.server = readServer(path, root, QFileInfo(path).absolutePath());
        config.listen = readListen(path, root, config.server);
        config.store = readStore(path, root);
        config.roles = readRoles(path, root);
        return {config, {}};
    } catch (const Failure &failure) {
        return {std::nullopt, failure.error};
    }
}

Relay::ConfigRead Relay::readConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, {path, 0, {}, QStringLiteral("cannot read it: %1").arg(file.errorString())}};
    const QByteArray text = file.read(MaxConfigBytes + 1);
    if (text.size() > MaxConfigBytes)
        return {std::nullopt,
                {path, 0, {}, QStringLiteral("larger than %1 bytes: not a configuration file").arg(MaxConfigBytes)}};
    return parseConfig(text, path);
}
