// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Cli {

// The servers an operator has named in servers.toml, so that a script says
// which server it means (-s main) instead of following the console:
//
//   [servers.main]
//   host = "game1.example.org"
//   port = 23073
//   password_file = "~/.config/vantor-admin/main.password"
//
// Every key is optional; what a server leaves out comes from further down
// the order of sources (see resolveTarget()).
struct NamedServer
{
    QString name;
    QString host;                 // empty: not given
    std::optional<quint16> port;  // nullopt: not given
    QString passwordFile;         // empty: not given; else an absolute path
};

struct ServerList
{
    QString path;  // for messages
    QList<NamedServer> servers;
    QString error;  // "<path>:<line>: <key>: <what is wrong>"; empty when read

    const NamedServer *find(const QString &name) const;
};

// servers.toml in the configuration folder: $XDG_CONFIG_HOME/vantor-admin
// (~/.config when unset).
QString serverListLocation();

// The list in the text of a servers.toml; path is for messages and the
// folder a relative password_file is taken from.
ServerList parseServerList(const QByteArray &text, const QString &path);

// The file read and parsed; a file that does not exist is an empty list.
ServerList readServerList(const QString &path);

}  // namespace Cli
