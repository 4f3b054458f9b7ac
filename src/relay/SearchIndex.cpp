// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/SearchIndex.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

constexpr qsizetype Trigram = 3;

bool isPostgres(const QSqlDatabase &database)
{
    return database.driverName() == QLatin1String("QPSQL");
}

// Every line's id goes into the FTS5 table with the line; the delete
// trigger hands the same bytes back, as a contentless table needs.
const QStringList SqliteCreate = {
    QStringLiteral("CREATE VIRTUAL TABLE server_lines_search USING fts5(line, content='', tokenize='trigram', "
                   "detail='none')"),
    QStringLiteral("CREATE TABLE server_lines_search_nul (id INTEGER PRIMARY KEY)"),
    QStringLiteral("CREATE TRIGGER server_lines_search_insert AFTER INSERT ON server_lines BEGIN "
                   "INSERT INTO server_lines_search (rowid, line) VALUES (new.id, new.line); "
                   "INSERT INTO server_lines_search_nul (id) SELECT new.id WHERE instr(new.line, X'00') > 0; END"),
    QStringLiteral("CREATE TRIGGER server_lines_search_delete AFTER DELETE ON server_lines BEGIN "
                   "INSERT INTO server_lines_search (server_lines_search, rowid, line) VALUES ('delete', old.id, "
                   "old.line); DELETE FROM server_lines_search_nul WHERE id = old.id; END"),
    QStringLiteral("INSERT INTO server_lines_search (rowid, line) SELECT id, line FROM server_lines"),
    QStringLiteral("INSERT INTO server_lines_search_nul (id) SELECT id FROM server_lines WHERE instr(line, X'00') > 0"),
};
const QStringList SqliteDrop = {
    QStringLiteral("DROP TRIGGER IF EXISTS server_lines_search_insert"),
    QStringLiteral("DROP TRIGGER IF EXISTS server_lines_search_delete"),
    QStringLiteral("DROP TABLE IF EXISTS server_lines_search"),
    QStringLiteral("DROP TABLE IF EXISTS server_lines_search_nul"),
};
const QStringList PostgresCreate = {
    // A trusted extension: the database's owner may create it.
    QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS server_lines_search ON server_lines "
                   "USING gin (encode(line, 'escape') gin_trgm_ops)"),
};
const QStringList PostgresDrop = {QStringLiteral("DROP INDEX IF EXISTS server_lines_search")};

bool isPrintableAscii(char c)
{
    return c >= 0x20 && c < 0x7f;
}

// Digits and punctuation are rarer in a log than letters, and a trigram
// that few lines hold narrows fastest: FTS5 walks the terms of an AND in
// the order given.
int commonness(const QByteArray &trigram)
{
    int score = 0;
    for (const char c : trigram) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            score += 2;
        else if (c == ' ')
            score += 1;
    }
    return score;
}

// As encode(bytes, 'escape') makes it, then as a LIKE pattern (backslash
// escapes) for a run anywhere.
QString escapeLikePattern(const QByteArray &bytes)
{
    QString encoded;
    for (const char c : bytes) {
        const auto b = quint8(c);
        if (b == 0 || b >= 0x80)
            encoded += QStringLiteral("\\%1").arg(b, 3, 8, QLatin1Char('0'));
        else if (c == '\\')
            encoded += QStringLiteral("\\\\");
        else
            encoded += QLatin1Char(c);
    }
    QString pattern = QStringLiteral("%");
    for (const QChar c : encoded) {
        if (c == u'\\' || c == u'%' || c == u'_')
            pattern += u'\\';
        pattern += c;
    }
    return pattern + u'%';
}

}  // namespace

QString Relay::trigramQuery(const QByteArray &literal)
{
    // Trigrams that tile each run, the run's last one included: fewer
    // terms than every trigram, and still only rows holding all of them.
    QList<QByteArray> trigrams;
    qsizetype start = 0;
    while (start < literal.size()) {
        qsizetype end = start;
        while (end < literal.size() && isPrintableAscii(literal[end]))
            ++end;
        if (end - start >= Trigram) {
            for (qsizetype i = start; i + Trigram <= end; i += Trigram)
                trigrams.append(literal.mid(i, Trigram).toLower());
            if ((end - start) % Trigram != 0)
                trigrams.append(literal.mid(end - Trigram, Trigram).toLower());
        }
        start = end + 1;
    }
    std::stable_sort(trigrams.begin(), trigrams.end(),
                     [](const QByteArray &a, const QByteArray &b) { return commonness(a) < commonness(b); });
    QStringList terms;
    for (QByteArray trigram : trigrams) {
        const QString term = QLatin1Char('"') + QString::fromLatin1(trigram.replace('"', "\"\"")) + QLatin1Char('"');
        if (!terms.contains(term))
            terms.append(term);
    }
    return terms.join(QLatin1String(" AND "));
}

QString Relay::setUpSearchIndex(QSqlDatabase &database, bool wanted)
{
    if (wanted == hasSearchIndex(database))
        return {};
    const bool postgres = isPostgres(database);
    // On SQLite whatever is left of one (its triggers go with a table that
    // is made anew) goes first: an index that misses rows would lose them.
    const QStringList statements =
        wanted ? (postgres ? PostgresCreate : SqliteDrop + SqliteCreate) : (postgres ? PostgresDrop : SqliteDrop);
    if (!database.transaction())
        return database.lastError().text();
    QString error;
    {
        QSqlQuery query(database);
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                error = query.lastError().text();
                break;
            }
        }
    }
    if (error.isEmpty() && database.commit())
        return {};
    if (error.isEmpty())
        error = database.lastError().text();
    database.rollback();
    return error;
}

bool Relay::hasSearchIndex(const QSqlDatabase &database)
{
    // On SQLite the triggers too: without them the index misses new rows.
    QSqlQuery query(database);
    const bool ok =
        query.exec(isPostgres(database) ? QStringLiteral("SELECT COUNT(*) = 1 FROM pg_indexes WHERE schemaname = "
                                                         "current_schema() AND indexname = 'server_lines_search'")
                                        : QStringLiteral("SELECT COUNT(*) = 3 FROM sqlite_master WHERE name IN "
                                                         "('server_lines_search', 'server_lines_search_insert', "
                                                         "'server_lines_search_delete')"));
    return ok && query.next() && query.value(0).toBool();
}

std::optional<Relay::SearchCondition> Relay::searchCondition(const QSqlDatabase &database, const GrepLiteral &literal)
{
    if (isPostgres(database)) {
        // Exact on the encoding; (?i) literals are ASCII, which ILIKE folds as the pattern does.
        return SearchCondition{literal.caseless ? QStringLiteral(" AND encode(line, 'escape') ILIKE ?")
                                                : QStringLiteral(" AND encode(line, 'escape') LIKE ?"),
                               {escapeLikePattern(literal.bytes)}};
    }
    const QString query = trigramQuery(literal.bytes);
    if (query.isEmpty())
        return std::nullopt;
    return SearchCondition{QStringLiteral(" AND id IN (SELECT rowid FROM server_lines_search WHERE "
                                          "server_lines_search MATCH ? UNION ALL SELECT id FROM "
                                          "server_lines_search_nul)"),
                           {query}};
}
