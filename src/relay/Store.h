// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"
#include "relay/Rows.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// The relay's database: one schema for SQLite and PostgreSQL, reached
// through Qt SQL, and brought up to date by numbered migrations whenever a
// connection is opened.
//
// Times are whole milliseconds since 1970 UTC in BIGINT columns, lines are
// the server's bytes (BLOB / BYTEA): the same values and the same SQL on both.
// Several relays, one for each server of a team, may share one database:
// what belongs to one server carries its name ([server] name), what is the
// team's (users, bans, notes, watches) does not.
//   server_lines (id, server, at, line)
//   admin_lines  (id, server, at, admin, line)
//   audit_events (id, server, at, event, admin, address, detail)
//   player_sightings (server, name, first_seen, last_seen, last_address, times_seen), key (server, name)
//   player_addresses (name, address, first_seen, last_seen), key (name, address): who came from where
//   users        (name PRIMARY KEY, role, password_hash, created, changed, totp_secret, totp_last_step)
//   recovery_codes (name, code_hash), key (name, code_hash): a user's unused recovery codes
//   bans         (id, name, address, reason, created_by, created_at, expires_at, lifted_by, lifted_at, source)
//   player_notes (id, name, text, created_by, created_at)
//   watches      (name PRIMARY KEY, reason, created_by, created_at)
//   schema_version (version)
// Player names are the status block's bytes in every table.
namespace Relay {

inline constexpr int SchemaVersion = 3;

// One named Qt SQL connection, removed again when this goes. Queries on it
// must be gone first (Qt's rule for removeDatabase).
class StoreConnection final
{
    Q_DISABLE_COPY_MOVE(StoreConnection)

public:
    enum class Opening {
        // The first opening, and the commands that set a store up: an SQLite
        // file that is not there is made, and any database gets the schema.
        MayCreate,
        // Every later opening by the running relay: the store must be there
        // and be the relay's (have a schema version), else error() says so.
        // An empty database in its place would lose the team its users.
        MustExist,
    };

    // Opens and migrates; check error() before use. The name must be unique
    // among the process's open connections. serverName is this relay's
    // server ([server] name): the rows of a store from before server names
    // are given it when the store is brought up to date (see migrate()).
    StoreConnection(const DatabaseUrl &url, const QString &connectionName, Opening opening = Opening::MayCreate,
                    const QString &serverName = {});
    ~StoreConnection();

    bool isOpen() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QSqlDatabase database() const;

private:
    QString m_name;
    QString m_error;
};

// Which file an SQLite store is, so that a file deleted or replaced under a
// connection is noticed: a connection holds on to the file it opened
// whatever happens to its name.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool exists = false;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};
FileIdentity fileIdentity(const QString &path);

// Inserts rows of every kind with statements prepared once, each with the
// name of the server they belong to; the caller holds the transaction. A
// player row updates the player seen before on that server, and the
// addresses the name has been seen from.
// On SQLite the statements are SQLite's own, reached through the driver's
// handle: Qt's binding builds a QVariant and strings for every value, which
// costs more than the insert itself. On PostgreSQL the lines go in by COPY
// through libpq on the driver's connection, gathered until finish(): one
// round trip for the batch instead of one per row. The values stored are
// the same.
class RowInserter final
{
    Q_DISABLE_COPY_MOVE(RowInserter)

public:
    RowInserter(const QSqlDatabase &database, const QString &server);
    ~RowInserter();

    bool insert(const StoreRow &row);
    // Writes what insert() gathered; before the commit. A row's fault may
    // show only here.
    bool finish();
    // Why the last insert() or finish() failed.
    QSqlError lastError() const { return m_error; }

private:
    struct Native;
    struct Copy;
    bool insertNative(const StoreRow &row);

    Native *m_native = nullptr;  // SQLite's statements, when there is a handle
    Copy *m_copy = nullptr;      // PostgreSQL's COPY, when there is a handle
    QSqlQuery m_server;
    QSqlQuery m_admin;
    QSqlQuery m_audit;
    QSqlQuery m_player;
    QSqlQuery m_address;
    QString m_serverName;
    QSqlError m_error;
};

// Runs the migrations that the database has not had yet, each in its own
// transaction. Empty on success, else why not. A store of schema version 1
// (one server, no names) has its rows given serverName, which must then be
// set; a new store needs none.
QString migrate(QSqlDatabase &database, const QString &serverName);

// Text as the text columns take it, the same on both databases: never
// NULL, and no NUL character (PostgreSQL takes none), which becomes ␀.
QString storedText(const QString &text);

// A connection name that no other place in this process uses.
QString uniqueConnectionName(const QString &purpose);

}  // namespace Relay
