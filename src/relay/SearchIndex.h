// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/GrepLiteral.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// A text index over the server lines (`[store] search_index`), so that
// `log --grep` reads only the rows that hold the pattern's literal instead
// of every row: trigrams, on SQLite an FTS5 table with the trigram
// tokenizer, on PostgreSQL a GIN index of pg_trgm. It only narrows the
// rows; the literal and the pattern still decide, as without it.
//
// Lines are Windows-1252 bytes, not UTF-8, so each index is built to lose
// no row rather than to be exact:
// - SQLite's tokenizer reads the bytes as UTF-8 and stops at a NUL. An
//   ASCII character is always read as itself, whatever bytes surround it,
//   so the index is asked only for trigrams of printable ASCII; lines that
//   hold a NUL are listed beside the index and always read.
// - PostgreSQL indexes encode(line, 'escape'), which maps each byte on its
//   own (high bytes and NUL to \ooo): a line that holds the literal's bytes
//   holds its encoding too, and LIKE on it is exact.
// The index is kept in step with the table by the database itself
// (triggers on SQLite, an index on PostgreSQL), inserts and prunes alike,
// whoever writes. It is not part of the numbered schema: it is made (from
// the rows already there) or dropped when the relay's writer opens the
// store, as the setting says.
namespace Relay {

// Empty on success, else why not; wanted false drops it.
QString setUpSearchIndex(QSqlDatabase &database, bool wanted);

// Whether the store has the index now.
bool hasSearchIndex(const QSqlDatabase &database);

// What narrows server_lines.line to the rows that may hold the literal:
// " AND ..." with its bind values, or nothing when the literal gives the
// index nothing to look up (no run of three printable ASCII characters on
// SQLite).
struct SearchCondition
{
    QString sql;
    QVariantList values;
};
std::optional<SearchCondition> searchCondition(const QSqlDatabase &database, const GrepLiteral &literal);

// The FTS5 query for a literal: trigrams of its printable ASCII runs, ANDed,
// those likelier to be rare first. Empty when there are none.
QString trigramQuery(const QByteArray &literal);

}  // namespace Relay
