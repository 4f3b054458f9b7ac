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
//   server_lines (id, at, line)
//   admin_lines  (id, at, admin, line)
//   audit_events (id, at, event, admin, address, detail)
//   players      (name PRIMARY KEY, first_seen, last_seen, last_address, times_seen)
//   users        (name PRIMARY KEY, role, password_hash, created, changed)
//   schema_version (version)
namespace Relay {

inline constexpr int SchemaVersion = 1;

// One named Qt SQL connection, removed again when this goes. Queries on it
// must be gone first (Qt's rule for removeDatabase).
class StoreConnection final
{
    Q_DISABLE_COPY_MOVE(StoreConnection)

public:
    // Opens and migrates; check error() before use. The name must be unique
    // among the process's open connections.
    StoreConnection(const DatabaseUrl &url, const QString &connectionName);
    ~StoreConnection();

    bool isOpen() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QSqlDatabase database() const;

private:
    QString m_name;
    QString m_error;
};

// Inserts rows of every kind with statements prepared once; the caller
// holds the transaction. A player row updates the player seen before.
class RowInserter final
{
    Q_DISABLE_COPY_MOVE(RowInserter)

public:
    explicit RowInserter(const QSqlDatabase &database);

    bool insert(const StoreRow &row);
    // Why the last insert() failed.
    QSqlError lastError() const { return m_error; }

private:
    QSqlQuery m_server;
    QSqlQuery m_admin;
    QSqlQuery m_audit;
    QSqlQuery m_player;
    QSqlError m_error;
};

// Runs the migrations that the database has not had yet, each in its own
// transaction. Empty on success, else why not.
QString migrate(QSqlDatabase &database);

// A connection name that no other place in this process uses.
QString uniqueConnectionName(const QString &purpose);

}  // namespace Relay
