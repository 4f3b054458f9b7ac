// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Where the store lives, as the configuration writes it:
//   sqlite:///var/lib/vantor-admin-relay/relay.db        a file (absolute path)
//   postgresql://user@host[:port]/dbname                  a server over TCP
//   postgresql://user@/dbname?host=/run/postgresql        a server's Unix socket directory
// No password in the URL: PostgreSQL's own ~/.pgpass or PGPASSFILE give it.
namespace Relay {

struct DatabaseUrl
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path;   // SQLite: the file
    QString user;   // PostgreSQL: the rest
    QString host;   // a name, an address, or a socket directory (starts with '/')
    int port = -1;  // -1: the driver's default
    QString databaseName;

    QString driverName() const;  // "QSQLITE" or "QPSQL"
};

struct DatabaseUrlParse
{
    std::optional<DatabaseUrl> url;
    QString error;
};

DatabaseUrlParse parseDatabaseUrl(const QString &text);

}  // namespace Relay
