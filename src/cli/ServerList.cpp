// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServerList.h"

#include "admin/PortText.h"
#include "settings/ConfigFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <toml++/toml.h>

namespace Cli {

namespace {

// Anything larger is no list of servers (a log, /dev/zero).
constexpr qint64 MaxFileBytes = 256 * 1024;

const QString FileName = QStringLiteral("servers.toml");
const QString ServersKey = QStringLiteral("servers");
const QStringList ServerKeys = {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("password_file")};

struct Failure
{
    int line;
    QString key;
    QString message;
};

int lineOf(const toml::node &node)
{
    return int(node.source().begin.line);
}

QString keyText(const toml::key &key)
{
    return QString::fromStdString(std::string(key.str()));
}

int keyLine(const toml::key &key, const toml::node &node)
{
    return int(key.source().begin.line ? key.source().begin.line : node.source().begin.line);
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

QString stringValue(const toml::node &node, const QString &key)
{
    if (!node.is_string())
        throw Failure{lineOf(node), key, QStringLiteral("expected a string, found %1").arg(typeName(node))};
    return QString::fromStdString(*node.value<std::string>());
}

// "~/" is the home folder, as a shell would read it; a relative name is
// taken from the list's own folder, not from wherever the client was started.
QString filePath(const QString &name, const QString &listFolder)
{
    if (name == u'~')
        return QDir::homePath();
    if (name.startsWith(QLatin1String("~/")))
        return QDir::homePath() + name.mid(1);
    return QDir(listFolder).absoluteFilePath(name);
}

NamedServer readServer(const QString &name, const toml::table &table, const QString &listFolder)
{
    const QString prefix = ServersKey + u'.' + name + u'.';
    NamedServer server;
    server.name = name;
    for (auto &&[key, node] : table) {
        const QString field = keyText(key);
        const QString keyName = prefix + field;
        if (!ServerKeys.contains(field)) {
            throw Failure{keyLine(key, node), keyName,
                          QStringLiteral("unknown key (known here: %1)").arg(ServerKeys.join(QLatin1String(", ")))};
        }
        if (field == ServerKeys[0]) {
            server.host = stringValue(node, keyName);
            if (server.host.isEmpty())
                throw Failure{lineOf(node), keyName, QStringLiteral("empty")};
        } else if (field == ServerKeys[1]) {
            // The console's port rules: a number, or a string in the port
            // field's forms ("23073", "$5A21", "0x5A21").
            QString text;
            if (node.is_integer())
                text = QString::number(*node.value<int64_t>());
            else if (node.is_string())
                text = QString::fromStdString(*node.value<std::string>());
            else
                throw Failure{lineOf(node), keyName,
                              QStringLiteral("expected a port number, found %1").arg(typeName(node))};
            const Admin::PortParse parsed = Admin::parsePort(text);
            if (!parsed.port)
                throw Failure{lineOf(node), keyName, parsed.error};
            server.port = parsed.port;
        } else {
            const QString file = stringValue(node, keyName);
            if (file.isEmpty())
                throw Failure{lineOf(node), keyName, QStringLiteral("empty")};
            server.passwordFile = filePath(file, listFolder);
        }
    }
    return server;
}

QString errorText(const QString &path, int line, const QString &key, const QString &message)
{
    QString where = path;
    if (line > 0)
        where += u':' + QString::number(line);
    return key.isEmpty() ? QStringLiteral("%1: %2").arg(where, message)
                         : QStringLiteral("%1: %2: %3").arg(where, key, message);
}

}  // namespace

const NamedServer *ServerList::find(const QString &name) const
{
    for (const NamedServer &server : servers) {
        if (server.name == name)
            return &server;
    }
    return nullptr;
}

QString serverListLocation()
{
    // The console's configuration folder, beside its admin.ini.
    return QDir(Settings::configFolder()).filePath(FileName);
}

ServerList parseServerList(const QByteArray &text, const QString &path)
{
    ServerList list;
    list.path = path;
    toml::table root;
    try {
        root = toml::parse(std::string_view(text.constData(), size_t(text.size())), path.toStdString());
    } catch (const toml::parse_error &error) {
        list.error = errorText(path, int(error.source().begin.line), {},
                               QString::fromStdString(std::string(error.description())));
        return list;
    }
    try {
        const QString folder = QFileInfo(path).absolutePath();
        for (auto &&[key, node] : root) {
            if (keyText(key) != ServersKey) {
                throw Failure{keyLine(key, node), keyText(key),
                              QStringLiteral("unknown key (known here: %1)").arg(ServersKey)};
            }
            if (!node.is_table())
                throw Failure{lineOf(node), ServersKey,
                              QStringLiteral("expected a table, found %1").arg(typeName(node))};
            for (auto &&[name, server] : *node.as_table()) {
                const QString serverName = keyText(name);
                if (!server.is_table()) {
                    throw Failure{keyLine(name, server), ServersKey + u'.' + serverName,
                                  QStringLiteral("expected a table, found %1").arg(typeName(server))};
                }
                list.servers.append(readServer(serverName, *server.as_table(), folder));
            }
        }
    } catch (const Failure &failure) {
        list.servers.clear();
        list.error = errorText(path, failure.line, failure.key, failure.message);
    }
    return list;
}

ServerList readServerList(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        ServerList list;
        list.path = path;
        return list;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        ServerList list;
        list.path = path;
        list.error = errorText(path, 0, {}, QStringLiteral("cannot read it: %1").arg(file.errorString()));
        return list;
    }
    const QByteArray text = file.read(MaxFileBytes + 1);
    if (text.size() > MaxFileBytes) {
        ServerList list;
        list.path = path;
        list.error =
            errorText(path, 0, {}, QStringLiteral("larger than %1 bytes: not a list of servers").arg(MaxFileBytes));
        return list;
    }
    return parseServerList(text, path);
}

}  // namespace Cli
