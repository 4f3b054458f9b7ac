// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// What the log, players and audit commands read, row by row, oldest first.
// Time windows are answered by the indexes on the time columns. A --grep
// pattern is matched as Windows-1252 text by the same QRegularExpression
// everywhere, so that SQLite and PostgreSQL give the same answers for the
// same pattern; the database first skips the rows that lack a literal the
// pattern requires (GrepLiteral.h), narrowed first by the store's text
// index over server lines when it has one (SearchIndex.h), and SQLite runs
// the pattern itself, as a function of the connection, so that only
// matching rows reach Qt.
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
    bool fromAdmin = false;  // an admin line (admin_lines), else a server line
    qint64 id = 0;           // in its table
};

// A row of the log as paging knows it: server lines sort before admin
// lines of the same millisecond, each table in the order it was stored.
struct LogCursor
{
    qint64 at = 0;
    bool fromAdmin = false;
    qint64 id = 0;
    friend bool operator==(const LogCursor &, const LogCursor &) = default;
};
LogCursor cursorOf(const LogRow &row);

// A read of the log in pages, newest first: only rows older than `before`,
// at most `limit` of them read from the database (matching the pattern or
// not); readLog says how many it read and the last of them, from where the
// next read goes on.
struct LogPaging
{
    std::optional<LogCursor> before;
    qint64 limit = 0;
    qint64 read = 0;
    std::optional<LogCursor> lastRead;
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
// With paging, newest first (see LogPaging).
QString readLog(QSqlDatabase database, const LogFilter &filter, const std::function<bool(const LogRow &)> &row,
                LogPaging *paging = nullptr);
QString readPlayers(QSqlDatabase database, const std::optional<QString> &server,
                    const std::optional<QRegularExpression> &grep,
                    const std::function<bool(const PlayerRecord &)> &row);
QString readAudit(QSqlDatabase database, const std::optional<QString> &server, std::optional<qint64> since,
                  const std::function<bool(const AuditRecord &)> &row);

// Pages of rows for a reader who asks for more (the web console), newest
// first, each page after the last one's `next`: so that no page loads a
// whole table, however much the store holds or the filter leaves out.
template <typename Row, typename Cursor>
struct Page
{
    QList<Row> rows;
    std::optional<Cursor> next;  // where the following page starts; none: this was the last
};

// The condition that keeps a page read newest first on (column, id) to the
// rows after the one at (at, id), "column <= ? AND (column < ? OR id < ?)",
// its values appended to `values`: one rule for every paged table.
QString olderThanRow(const QString &column, qint64 at, qint64 id, QVariantList *values);

// The most rows of the log a page reads looking for those that match a
// pattern; when that many held too few, the page ends early with `next` set,
// so that one search never holds the store's connection for long.
inline constexpr qint64 LogPageScanRows = 100000;
// How many rows one query of that search reads at a time.
inline constexpr qint64 LogPageChunkRows = 2000;

using LogPage = Page<LogRow, LogCursor>;
struct LogPageLimits
{
    qint64 chunkRows = LogPageChunkRows;
    qint64 scanRows = LogPageScanRows;
};
// Up to `size` rows of the log older than `before` (none: the newest), and
// where the next page starts. Empty on success, else the store's error.
QString readLogPage(QSqlDatabase database, const LogFilter &filter, const std::optional<LogCursor> &before,
                    qsizetype size, LogPage *page, const LogPageLimits &limits = {});

struct AuditFilter
{
    std::optional<QString> server;
    std::optional<qint64> since;  // inclusive
    std::optional<qint64> until;  // exclusive
    std::optional<QString> admin;
};
struct AuditCursor
{
    qint64 at = 0;
    qint64 id = 0;
};
struct AuditRow
{
    AuditRecord record;
    qint64 id = 0;
};
using AuditPage = Page<AuditRow, AuditCursor>;
QString readAuditPage(QSqlDatabase database, const AuditFilter &filter, const std::optional<AuditCursor> &before,
                      qsizetype size, AuditPage *page);

}  // namespace Relay
