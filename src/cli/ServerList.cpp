// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServerList.h"

#include "admin/PortText.h"
#include "settings/ConfigFolder.h"
#include "settings/TomlFile.h"

#include <QDir>
#include <QFileInfo>

namespace Cli {

namespace {

// Anything larger is no list of servers (a log, /dev/zero).
constexpr qint64 MaxFileBytes = 256 * 1024;

const QString FileName = QStringLiteral("servers.toml");
const QString ServersKey = QStringLiteral("servers");
const QStringList ServerKeys = {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("password_file")};

using Settings::TomlFailure;
using Settings::tomlKeyText;
using Settings::tomlLine;
using Settings::TomlTable;
using Settings::tomlTypeName;

// The key's string, which may not be empty; nullopt when the key is absent.
std::optional<QString> nonEmptyString(const TomlTable &table, const QString &key)
{
    const toml::node *node = table.find(key);
    if (!node)
        return std::nullopt;
    const QString text = table.string(*node, key);
    if (text.isEmpty())
        table.fail(tomlLine(*node), table.keyName(key), QStringLiteral("empty"));
    return text;
}

NamedServer readServer(const QString &name, const toml::table &values, const QString &listFolder)
{
    const TomlTable table(values, ServersKey + u'.' + name);
    table.allowOnly(ServerKeys);
    NamedServer server;
    server.name = name;
    server.host = nonEmptyString(table, ServerKeys[0]).value_or(QString());
    if (const toml::node *port = table.find(ServerKeys[1])) {
        // The console's port rules: a number, or a string in the port
        // field's forms ("23073", "$5A21", "0x5A21").
        const QString keyName = table.keyName(ServerKeys[1]);
        const Admin::PortParse parsed = Admin::parsePort(Settings::tomlPortText(*port, keyName));
        if (!parsed.port)
            table.fail(tomlLine(*port), keyName, parsed.error);
        server.port = parsed.port;
    }
    // The relay's rule for its password_file too: "~/" is $HOME, a relative
    // name is taken from the list's folder.
    if (const std::optional<QString> file = nonEmptyString(table, ServerKeys[2]))
        server.passwordFile = Settings::configuredFilePath(*file, listFolder);
    return server;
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
    const Settings::TomlRead read = Settings::parseToml(text, path);
    if (!read.root) {
        list.error = read.error.text();
        return list;
    }
    try {
        const TomlTable root(*read.root, {});
        root.allowOnly({ServersKey});
        const TomlTable servers(root.subTable(ServersKey, false), ServersKey);
        const QString folder = QFileInfo(path).absolutePath();
        for (auto &&[name, server] : servers.table()) {
            const QString serverName = tomlKeyText(name);
            if (!server.is_table()) {
                servers.fail(Settings::tomlKeyLine(name, server), servers.keyName(serverName),
                             QStringLiteral("expected a table, found %1").arg(tomlTypeName(server)));
            }
            list.servers.append(readServer(serverName, *server.as_table(), folder));
        }
    } catch (const TomlFailure &failure) {
        list.servers.clear();
        list.error = Settings::TomlError{path, failure.line, failure.key, failure.message}.text();
    }
    return list;
}

ServerList readServerList(const QString &path)
{
    // No list at all is no error: there are simply no named servers.
    if (!QFileInfo::exists(path)) {
        ServerList list;
        list.path = path;
        return list;
    }
    Settings::TomlError error;
    const std::optional<QByteArray> text =
        Settings::readSmallFile(path, MaxFileBytes, QStringLiteral("a list of servers"), &error);
    if (!text) {
        ServerList list;
        list.path = path;
        list.error = error.text();
        return list;
    }
    return parseServerList(*text, path);
}

}  // namespace Cli
