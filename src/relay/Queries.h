// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

// What the log, players and audit commands read, row by row, oldest first.
// Time windows are answered by the indexes on the time columns. A --grep
// pattern is matched as Windows-1252 text by the same QRegularExpression
// everywhere, so that SQLite and PostgreSQL give the same answers for the
// same pattern; the database first skips the rows that lack a literal the
// pattern requires (GrepLiteral.h), and SQLite runs the pattern itself, as
// a function of the connection, so that only matching rows reach Qt.
namespace Relay {

struct LogFilter
{
    std::optional<QString> server;  // only this server's rows; none: every server's
    std::optional<qint64> since;    // ms since 1970 UTC, inclusive
    std::optional<qint64> until;    // exclusive
    std::optional<QRegularExpression> grep;
    std::optional<QString> admin;  // only this admin's lines
};

struct LogRow
{
    QString server;
    qint64 at = 0;
    QString admin;  // empty for a server line
    QByteArray line;
};

struct PlayerRecord
{
    QString server;  // where these sightings were
    QByteArray name;
    qint64 firstSeen = 0;
    qint64 lastSeen = 0;
    QString lastAddress;
    qint64 timesSeen = 0;
};

struct AuditRecord
{
    QString server;
    qint64 at = 0;
    QString event;
    QString admin;
    QString address;
    QString detail;
};

// Each calls back once per row that passes; false from the callback stops
// early (a closed pipe). Empty on success, else the store's error. A server
// of nullopt reads every server's rows.
QString readLog(QSqlDatabase database, const LogFilter &filter, const std::function<bool(const LogRow &)> &row);
QString readPlayers(QSqlDatabase database, const std::optional<QString> &server,
                    const std::optional<QRegularExpression> &grep,
                    const std::function<bool(const PlayerRecord &)> &row);
QString readAudit(QSqlDatabase database, const std::optional<QString> &server, std::optional<qint64> since,
                  const std::function<bool(const AuditRecord &)> &row);

}  // namespace Relay
