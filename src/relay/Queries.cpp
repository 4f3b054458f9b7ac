// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Queries.h"

#include "relay/GrepLiteral.h"
#include "text/Cp1252.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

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
    GrepInDatabase(const QSqlDatabase &database, const std::optional<QRegularExpression> &grep)
        : m_grep(grep)
    {
        if (grep)
            m_literal = Relay::requiredLiteral(*grep);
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

    // " AND ..." for a WHERE clause on the column, with its bind values.
    QString condition(const QString &column, QVariantList *values) const
    {
        QString sql;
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
    sqlite3 *m_sqlite = nullptr;
};

void bindAll(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

}  // namespace

QString Relay::readLog(QSqlDatabase database, const LogFilter &filter, const std::function<bool(const LogRow &)> &row)
{
    const qint64 since = filter.since.value_or(std::numeric_limits<qint64>::min());
    const qint64 until = filter.until.value_or(std::numeric_limits<qint64>::max());
    // Declared first, gone last: the function stays while the query runs.
    const GrepInDatabase grep(database, filter.grep);
    QSqlQuery query(database);
    // Forward only: the rows stream from the cursor instead of filling memory.
    query.setForwardOnly(true);
    QVariantList grepValues;
    const QString grepCondition = grep.condition(QStringLiteral("line"), &grepValues);
    // Nothing for every server; else the server first, as the indexes have it.
    QString serverCondition;
    QVariantList serverValues;
    if (filter.server) {
        serverCondition = QStringLiteral("server = ? AND ");
        serverValues.append(*filter.server);
    }
    if (filter.admin) {
        query.prepare(QStringLiteral("SELECT at, admin, line, server FROM admin_lines "
                                     "WHERE %2admin = ? AND at >= ? AND at < ?%1 ORDER BY at, id")
                          .arg(grepCondition, serverCondition));
        bindAll(query, serverValues);
        query.addBindValue(*filter.admin);
        query.addBindValue(since);
        query.addBindValue(until);
        bindAll(query, grepValues);
    } else {
        // Server lines before admin lines of the same millisecond, each in
        // the order it was stored. A plain compound query, not a subquery:
        // SQLite then merges the two index scans instead of sorting the
        // whole window.
        // With --grep and no window, though, every row is read anyway:
        // in the table's own order (+at keeps the time index out), with
        // only the matches sorted, instead of a lookup per row from the
        // index. The order of what comes out is the same.
        // The same for the server's index (|| '': on both databases).
        const bool everyRow = filter.grep && !filter.since && !filter.until;
        const QString at = everyRow ? QStringLiteral("+at") : QStringLiteral("at");
        if (everyRow && filter.server)
            serverCondition = QStringLiteral("server || '' = ? AND ");
        query.prepare(QStringLiteral("SELECT %2 AS at, '' AS admin, line, 0 AS kind, id, server FROM server_lines "
                                     "WHERE %3%2 >= ? AND %2 < ?%1 "
                                     "UNION ALL "
                                     "SELECT %2 AS at, admin, line, 1 AS kind, id, server FROM admin_lines "
                                     "WHERE %3%2 >= ? AND %2 < ?%1 ORDER BY 1, 4, 5")
                          .arg(grepCondition, at, serverCondition));
        for (int part = 0; part < 2; ++part) {
            bindAll(query, serverValues);
            query.addBindValue(since);
            query.addBindValue(until);
            bindAll(query, grepValues);
        }
    }
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        LogRow r{filter.admin ? query.value(3).toString() : query.value(5).toString(), query.value(0).toLongLong(),
                 query.value(1).toString(), query.value(2).toByteArray()};
        if (grep.matches(r.line) && !row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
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
