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
using Settings::tomlString;
using Settings::tomlTypeName;

NamedServer readServer(const QString &name, const toml::table &table, const QString &listFolder)
{
    const QString prefix = ServersKey + u'.' + name + u'.';
    NamedServer server;
    server.name = name;
    for (auto &&[key, node] : table) {
        const QString field = tomlKeyText(key);
        const QString keyName = prefix + field;
        if (!ServerKeys.contains(field))
            Settings::failUnknownKey(key, node, keyName, ServerKeys);
        if (field == ServerKeys[0]) {
            server.host = tomlString(node, keyName);
            if (server.host.isEmpty())
                throw TomlFailure{tomlLine(node), keyName, QStringLiteral("empty")};
        } else if (field == ServerKeys[1]) {
            // The console's port rules: a number, or a string in the port
            // field's forms ("23073", "$5A21", "0x5A21").
            const Admin::PortParse parsed = Admin::parsePort(Settings::tomlPortText(node, keyName));
            if (!parsed.port)
                throw TomlFailure{tomlLine(node), keyName, parsed.error};
            server.port = parsed.port;
        } else {
            const QString file = tomlString(node, keyName);
            if (file.isEmpty())
                throw TomlFailure{tomlLine(node), keyName, QStringLiteral("empty")};
            server.passwordFile = Settings::configuredFilePath(file, listFolder);
        }
    }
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
        const QString folder = QFileInfo(path).absolutePath();
        for (auto &&[key, node] : *read.root) {
            if (tomlKeyText(key) != ServersKey)
                Settings::failUnknownKey(key, node, tomlKeyText(key), {ServersKey});
            if (!node.is_table())
                throw TomlFailure{tomlLine(node), ServersKey,
                                  QStringLiteral("expected a table, found %1").arg(tomlTypeName(node))};
            for (auto &&[name, server] : *node.as_table()) {
                const QString serverName = tomlKeyText(name);
                if (!server.is_table()) {
                    throw TomlFailure{Settings::tomlKeyLine(name, server), ServersKey + u'.' + serverName,
                                      QStringLiteral("expected a table, found %1").arg(tomlTypeName(server))};
                }
                list.servers.append(readServer(serverName, *server.as_table(), folder));
            }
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
