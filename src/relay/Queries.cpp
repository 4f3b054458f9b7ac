// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Queries.h"

#include "relay/GrepLiteral.h"
#include "relay/SearchIndex.h"
#include "text/Cp1252.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

constexpr char GrepFunction[] = "vantor_grep";

// The pattern, run by the database on each row that passes the literal
// prefilter: SQLite calls it as vantor_grep(column) for as long as this
// lives, with the same QRegularExpression on the same text as the rows
// through Qt would have had, so the answers are the same. Elsewhere (no
// handle: PostgreSQL) the prefilter runs in the database and the pattern here.
class GrepInDatabase final
{
    Q_DISABLE_COPY_MOVE(GrepInDatabase)

public:
    // With searchIndex, server lines are narrowed by the store's text index when it has one.
    GrepInDatabase(const QSqlDatabase &database, const std::optional<QRegularExpression> &grep,
                   bool searchIndex = false)
        : m_grep(grep)
    {
        if (grep)
            m_literal = Relay::requiredLiteral(*grep);
        if (m_literal && searchIndex && Relay::hasSearchIndex(database))
            m_search = Relay::searchCondition(database, *m_literal);
        const QVariant handle = database.driver()->handle();
        if (!grep || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return;
        sqlite3 *db = *static_cast<sqlite3 *const *>(handle.data());
        if (db
            && sqlite3_create_function_v2(db, GrepFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                          const_cast<QRegularExpression *>(&*grep), &GrepInDatabase::call, nullptr,
                                          nullptr, nullptr)
                == SQLITE_OK) {
            m_sqlite = db;
        }
    }

    ~GrepInDatabase()
    {
        if (m_sqlite)
            sqlite3_create_function_v2(m_sqlite, GrepFunction, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    }

    // " AND ..." for a WHERE clause on the column, with its bind values;
    // indexed: the column is server_lines.line.
    QString condition(const QString &column, QVariantList *values, bool indexed = false) const
    {
        QString sql;
        if (indexed && m_search) {
            sql += m_search->sql;
            values->append(m_search->values);
        }
        if (m_literal && !m_literal->caseless) {
            // Byte for byte, on the BLOB / BYTEA as stored.
            sql += m_sqlite ? QStringLiteral(" AND instr(%1, ?) > 0").arg(column)
                            : QStringLiteral(" AND position(? IN %1) > 0").arg(column);
            values->append(m_literal->bytes);
        } else if (m_literal && m_sqlite) {
            // LIKE folds ASCII only, as the pattern does for an ASCII
            // literal on Windows-1252 text. It takes no BLOB (Debian's
            // SQLite is built so) and reads text up to a NUL: the bytes go
            // in as text, and a line with a NUL is left to the pattern.
            QByteArray like = m_literal->bytes;
            like.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
            sql += QStringLiteral(" AND (instr(%1, X'00') > 0 OR CAST(%1 AS TEXT) LIKE ? ESCAPE '\\')").arg(column);
            values->append(QString::fromLatin1('%' + like + '%'));
        }
        if (m_sqlite)
            sql += QStringLiteral(" AND %1(%2)").arg(QLatin1String(GrepFunction), column);
        return sql;
    }

    // Whether a row that the database let through matches.
    bool matches(const QByteArray &bytes) const
    {
        return m_sqlite || !m_grep || m_grep->match(Text::Cp1252::toText(bytes)).hasMatch();
    }

private:
    static void call(sqlite3_context *context, int, sqlite3_value **values)
    {
        const auto *grep = static_cast<const QRegularExpression *>(sqlite3_user_data(context));
        const char *bytes = static_cast<const char *>(sqlite3_value_blob(values[0]));
        const QByteArrayView line(bytes, sqlite3_value_bytes(values[0]));
        sqlite3_result_int(context, grep->match(Text::Cp1252::toText(line)).hasMatch() ? 1 : 0);
    }

    const std::optional<QRegularExpression> &m_grep;
    std::optional<Relay::GrepLiteral> m_literal;
    std::optional<Relay::SearchCondition> m_search;
    sqlite3 *m_sqlite = nullptr;
};

// A time window with fewer server lines than this is read whole (through
// the time index) rather than through the search index: a day of a busy
// server is a few thousand lines, which the search index would look for
// among all of the year's.
constexpr qint64 WindowReadWholeRows = 100000;

// Whether the window holds at least that many server lines; counting stops there.
bool isWideWindow(const QSqlDatabase &database, qint64 since, qint64 until)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM server_lines WHERE at >= ? AND at < ? LIMIT ?) "
                                 "AS window_rows"));
    query.addBindValue(since);
    query.addBindValue(until);
    query.addBindValue(WindowReadWholeRows);
    return !query.exec() || !query.next() || query.value(0).toLongLong() >= WindowReadWholeRows;
}

void bindAll(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

}  // namespace

QString Relay::olderThanRow(const QString &column, qint64 at, qint64 id, QVariantList *values)
{
    *values << at << at << id;
    return QStringLiteral("%1 <= ? AND (%1 < ? OR id < ?)").arg(column);
}

Relay::LogCursor Relay::cursorOf(const LogRow &row)
{
    return {row.at, row.fromAdmin, row.id};
}

namespace {

// " AND ..." keeping a paged read (newest first) to the rows of one table
// (admin lines or not) that come after the cursor, with its bind values.
QString olderThan(const std::optional<Relay::LogCursor> &before, bool fromAdmin, QVariantList *values)
{
    if (!before)
        return {};
    if (before->fromAdmin == fromAdmin)
        return QStringLiteral(" AND ") + Relay::olderThanRow(QStringLiteral("at"), before->at, before->id, values);
    values->append(before->at);
    // Newest first, the admin lines of a millisecond come before its server lines.
    return fromAdmin ? QStringLiteral(" AND at < ?") : QStringLiteral(" AND at <= ?");
}

}  // namespace

QString Relay::readLog(QSqlDatabase database, const LogFilter &filter, const std::function<bool(const LogRow &)> &row,
                       LogPaging *paging)
{
    const qint64 since = filter.since.value_or(std::numeric_limits<qint64>::min());
    const qint64 until = filter.until.value_or(std::numeric_limits<qint64>::max());
    // Declared first, gone last: the function stays while the query runs.
    const bool searchIndex =
        filter.grep && !filter.admin && ((!filter.since && !filter.until) || isWideWindow(database, since, until));
    const GrepInDatabase grep(database, filter.grep, searchIndex);
    QSqlQuery query(database);
    // Forward only: the rows stream from the cursor instead of filling memory.
    query.setForwardOnly(true);
    QVariantList grepValues;
    const QString grepCondition = grep.condition(QStringLiteral("line"), &grepValues);
    QVariantList serverGrepValues;
    const QString serverGrepCondition = grep.condition(QStringLiteral("line"), &serverGrepValues, true);
    // Nothing for every server; else the server first, as the indexes have it.
    QString serverCondition;
    QVariantList serverValues;
    if (filter.server) {
        serverCondition = QStringLiteral("server = ? AND ");
        serverValues.append(*filter.server);
    }
    const std::optional<LogCursor> before = paging ? paging->before : std::nullopt;
    QVariantList adminKeyset;
    const QString adminOlder = olderThan(before, true, &adminKeyset);
    // Paged: newest first, and no more rows than asked for.
    const QString descending = paging ? QStringLiteral(" DESC") : QString();
    const QString limit = paging && paging->limit > 0 ? QStringLiteral(" LIMIT %1").arg(paging->limit) : QString();
    if (filter.admin) {
        query.prepare(QStringLiteral("SELECT at, admin, line, server, id FROM admin_lines "
                                     "WHERE %2admin = ? AND at >= ? AND at < ?%3%1 ORDER BY at%4, id%4%5")
                          .arg(grepCondition, serverCondition, adminOlder, descending, limit));
        bindAll(query, serverValues);
        query.addBindValue(*filter.admin);
        query.addBindValue(since);
        query.addBindValue(until);
        bindAll(query, adminKeyset);
        bindAll(query, grepValues);
    } else {
        // Server lines before admin lines of the same millisecond, each in
        // the order it was stored. A plain compound query, not a subquery:
        // SQLite then merges the two index scans instead of sorting the
        // whole window.
        // With --grep and no window, though, every row is read anyway:
        // in the table's own order (+at keeps the time index out), with
        // only the matches sorted, instead of a lookup per row from the
        // index. The order of what comes out is the same. Not for a page,
        // which reads no further back than it needs.
        // The same for the server's index (|| '': on both databases).
        const bool everyRow = filter.grep && !filter.since && !filter.until && !paging;
        const QString at = everyRow ? QStringLiteral("+at") : QStringLiteral("at");
        if (everyRow && filter.server)
            serverCondition = QStringLiteral("server || '' = ? AND ");
        QVariantList serverKeyset;
        const QString serverOlder = olderThan(before, false, &serverKeyset);
        // The server lines are the ones a text index, if there is one, narrows.
        query.prepare(QStringLiteral("SELECT %2 AS at, '' AS admin, line, 0 AS kind, id, server FROM server_lines "
                                     "WHERE %3%2 >= ? AND %2 < ?%5%4 "
                                     "UNION ALL "
                                     "SELECT %2 AS at, admin, line, 1 AS kind, id, server FROM admin_lines "
                                     "WHERE %3%2 >= ? AND %2 < ?%6%1 ORDER BY 1%7, 4%7, 5%7%8")
                          .arg(grepCondition, at, serverCondition, serverGrepCondition, serverOlder, adminOlder,
                               descending, limit));
        bindAll(query, serverValues);
        query.addBindValue(since);
        query.addBindValue(until);
        bindAll(query, serverKeyset);
        bindAll(query, serverGrepValues);
        bindAll(query, serverValues);
        query.addBindValue(since);
        query.addBindValue(until);
        bindAll(query, adminKeyset);
        bindAll(query, grepValues);
    }
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        LogRow r;
        r.at = query.value(0).toLongLong();
        r.admin = query.value(1).toString();
        r.line = query.value(2).toByteArray();
        if (filter.admin) {
            r.server = query.value(3).toString();
            r.fromAdmin = true;
            r.id = query.value(4).toLongLong();
        } else {
            r.fromAdmin = query.value(3).toInt() == 1;
            r.id = query.value(4).toLongLong();
            r.server = query.value(5).toString();
        }
        if (paging) {
            ++paging->read;
            paging->lastRead = cursorOf(r);
        }
        if (grep.matches(r.line) && !row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}

QString Relay::readLogPage(QSqlDatabase database, const LogFilter &filter, const std::optional<LogCursor> &before,
                           qsizetype size, LogPage *page, const LogPageLimits &limits)
{
    page->rows.clear();
    page->next.reset();
    LogPaging paging;
    paging.before = before;
    qint64 scanned = 0;
    for (;;) {
        // One more than the page, to know whether another follows.
        paging.limit = filter.grep ? std::max(limits.chunkRows, qint64(1)) : qint64(size) + 1;
        paging.read = 0;
        const QString error = readLog(
            database, filter,
            [&](const LogRow &row) {
                page->rows.append(row);
                return page->rows.size() <= size;
            },
            &paging);
        if (!error.isEmpty())
            return error;
        if (page->rows.size() > size) {
            page->rows.resize(size);
            if (!page->rows.isEmpty())
                page->next = cursorOf(page->rows.constLast());
            return {};
        }
        if (paging.read < paging.limit || !paging.lastRead)
            return {};
        scanned += paging.read;
        paging.before = paging.lastRead;
        if (scanned >= limits.scanRows) {
            page->next = paging.lastRead;
            return {};
        }
    }
}

QString Relay::readPlayers(QSqlDatabase database, const std::optional<QString> &server,
                           const std::optional<QRegularExpression> &grep,
                           const std::function<bool(const PlayerRecord &)> &row)
{
    const GrepInDatabase filter(database, grep);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    QVariantList values;
    const QString condition = filter.condition(QStringLiteral("name"), &values);
    query.prepare(QStringLiteral("SELECT server, name, first_seen, last_seen, last_address, times_seen "
                                 "FROM player_sightings WHERE %2%1 ORDER BY last_seen, name, server")
                      .arg(condition, server ? QStringLiteral("server = ?") : QStringLiteral("1 = 1")));
    if (server)
        query.addBindValue(*server);
    bindAll(query, values);
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        PlayerRecord r{query.value(0).toString(),   query.value(1).toByteArray(), query.value(2).toLongLong(),
                       query.value(3).toLongLong(), query.value(4).toString(),    query.value(5).toLongLong()};
        if (filter.matches(r.name) && !row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}

QString Relay::readAudit(QSqlDatabase database, const std::optional<QString> &server, std::optional<qint64> since,
                         const std::function<bool(const AuditRecord &)> &row)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT at, event, admin, address, detail, server FROM audit_events "
                                 "WHERE %1at >= ? ORDER BY at, id")
                      .arg(server ? QStringLiteral("server = ? AND ") : QString()));
    if (server)
        query.addBindValue(*server);
    query.addBindValue(since.value_or(std::numeric_limits<qint64>::min()));
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        AuditRecord r{query.value(5).toString(), query.value(0).toLongLong(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString(),   query.value(4).toString()};
        if (!row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}

QString Relay::readAuditPage(QSqlDatabase database, const AuditFilter &filter, const std::optional<AuditCursor> &before,
                             qsizetype size, AuditPage *page)
{
    page->rows.clear();
    page->next.reset();
    QString conditions;
    QVariantList values;
    if (filter.server) {
        conditions += QStringLiteral("server = ? AND ");
        values.append(*filter.server);
    }
    conditions += QStringLiteral("at >= ? AND at < ?");
    values.append(filter.since.value_or(std::numeric_limits<qint64>::min()));
    values.append(filter.until.value_or(std::numeric_limits<qint64>::max()));
    if (filter.admin) {
        conditions += QStringLiteral(" AND admin = ?");
        values.append(*filter.admin);
    }
    if (before)
        conditions += QStringLiteral(" AND ") + olderThanRow(QStringLiteral("at"), before->at, before->id, &values);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT at, event, admin, address, detail, server, id FROM audit_events "
                                 "WHERE %1 ORDER BY at DESC, id DESC LIMIT %2")
                      .arg(conditions)
                      .arg(qint64(size) + 1));
    bindAll(query, values);
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        if (page->rows.size() == size) {
            const AuditRow &last = page->rows.constLast();
            page->next = AuditCursor{last.record.at, last.id};
            break;
        }
        page->rows.append({{query.value(5).toString(), query.value(0).toLongLong(), query.value(1).toString(),
                            query.value(2).toString(), query.value(3).toString(), query.value(4).toString()},
                           query.value(6).toLongLong()});
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}
