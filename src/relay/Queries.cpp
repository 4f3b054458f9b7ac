// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Queries.h"

#include "text/Cp1252.h"

#include <QSqlError>
#include <QSqlQuery>

#include <limits>

namespace {

bool matches(const std::optional<QRegularExpression> &grep, const QByteArray &bytes)
{
    return !grep || grep->match(Text::Cp1252::toText(bytes)).hasMatch();
}

}  // namespace

QString Relay::readLog(QSqlDatabase database, const LogFilter &filter, const std::function<bool(const LogRow &)> &row)
{
    const qint64 since = filter.since.value_or(std::numeric_limits<qint64>::min());
    const qint64 until = filter.until.value_or(std::numeric_limits<qint64>::max());
    QSqlQuery query(database);
    // Forward only: the rows stream from the cursor instead of filling memory.
    query.setForwardOnly(true);
    if (filter.admin) {
        query.prepare(QStringLiteral("SELECT at, admin, line FROM admin_lines "
                                     "WHERE admin = ? AND at >= ? AND at < ? ORDER BY at, id"));
        query.addBindValue(*filter.admin);
        query.addBindValue(since);
        query.addBindValue(until);
    } else {
        // Server lines before admin lines of the same millisecond, each in
        // the order it was stored. A plain compound query, not a subquery:
        // SQLite then merges the two index scans instead of sorting the
        // whole window.
        query.prepare(QStringLiteral("SELECT at, '' AS admin, line, 0 AS kind, id FROM server_lines "
                                     "WHERE at >= ? AND at < ? "
                                     "UNION ALL "
                                     "SELECT at, admin, line, 1 AS kind, id FROM admin_lines "
                                     "WHERE at >= ? AND at < ? ORDER BY 1, 4, 5"));
        query.addBindValue(since);
        query.addBindValue(until);
        query.addBindValue(since);
        query.addBindValue(until);
    }
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        LogRow r{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toByteArray()};
        if (matches(filter.grep, r.line) && !row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}

QString Relay::readPlayers(QSqlDatabase database, const std::optional<QRegularExpression> &grep,
                           const std::function<bool(const PlayerRecord &)> &row)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name, first_seen, last_seen, last_address, times_seen FROM players "
                                   "ORDER BY last_seen, name")))
        return query.lastError().text();
    while (query.next()) {
        PlayerRecord r{query.value(0).toByteArray(), query.value(1).toLongLong(), query.value(2).toLongLong(),
                       query.value(3).toString(), query.value(4).toLongLong()};
        if (matches(grep, r.name) && !row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}

QString Relay::readAudit(QSqlDatabase database, std::optional<qint64> since,
                         const std::function<bool(const AuditRecord &)> &row)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT at, event, admin, address, detail FROM audit_events "
                                 "WHERE at >= ? ORDER BY at, id"));
    query.addBindValue(since.value_or(std::numeric_limits<qint64>::min()));
    if (!query.exec())
        return query.lastError().text();
    while (query.next()) {
        AuditRecord r{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toString(), query.value(4).toString()};
        if (!row(r))
            break;
    }
    return query.lastError().isValid() ? query.lastError().text() : QString();
}
