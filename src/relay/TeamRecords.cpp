// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TeamRecords.h"

#include "admin/ProtocolLines.h"
#include "relay/Queries.h"
#include "relay/Store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Reads and writes the team's bans, notes, watches and player records as SQL on a connection the
// caller passes in. Statements go through one helper that prepares, binds and executes them, and
// lists through a second that turns each row into a value by column position, so a SELECT and its
// reader must keep the same column order. Failures are told through the error text, which a
// statement that runs clears; an empty list alone therefore does not say whether the read worked.
// Times are plain numbers supplied by the caller, so nothing here asks a clock.
constexpr char BanColumns[] =
    "SELECT id, name, address, reason, created_by, created_at, expires_at, lifted_by, lifted_at, source FROM bans ";
// Active at a time (bound): neither lifted nor run out.
constexpr char ActiveCondition[] = "lifted_at IS NULL AND (expires_at IS NULL OR expires_at > ?)";

// An optional value as the columns that may be NULL take it.
QVariant nullable(const std::optional<qint64> &value)
{
    // The null still carries the 64-bit integer type, so the column is bound as a NULL number and
    // not as a value without a type.
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qlonglong>());
}

// NULL has to be caught first: toLongLong() would turn it into 0, and a ban nobody lifted would
// then read as lifted at time 0.
std::optional<qint64> optionalTime(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

// Runs a prepared query with its values; false with *error set on failure.
bool run(QSqlQuery &query, const QString &statement, const QVariantList &values, QString *error)
{
    // Set before the query runs, as Qt requires. Rows can then only be walked onwards with next(),
    // which is all the callers here do, and need not be kept in memory.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        *error = query.lastError().text();
        return false;
    }
    // Values are bound by position, so the list must follow the order of the question marks in the
    // statement, those inside ActiveCondition included.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    // Callers tell success from failure by this text being empty, so one left from an earlier call
    // must not survive. `error` is written on every path and must not be null.
    error->clear();
    return true;
}

// Every row of a query, each turned into a T by `read`.
template <typename T, typename Read>
QList<T> readAll(QSqlDatabase database, const QString &statement, const QVariantList &values, QString *error, Read read)
{
    QSqlQuery query(database);
    QList<T> rows;
    if (!run(query, statement, values, error))
        return rows;
    while (query.next())
        rows.append(read(query));
    // next() returns false both after the last row and on a failure, so only the query's error
    // tells them apart. Rows read up to a failure are still returned, which is why callers have to
    // look at *error and not at the list.
    if (query.lastError().isValid())
        *error = query.lastError().text();
    return rows;
}

// The indexes are the positions in BanColumns; adding or moving a column there means changing them
// here.
Relay::Ban banFrom(const QSqlQuery &query)
{
    Relay::Ban ban;
    ban.id = query.value(0).toLongLong();
    ban.name = query.value(1).toByteArray();
    ban.address = query.value(2).toString();
    ban.reason = query.value(3).toString();
    ban.createdBy = query.value(4).toString();
    ban.createdAt = query.value(5).toLongLong();
    ban.expiresAt = optionalTime(query.value(6));
    ban.liftedBy = query.value(7).toString();
    ban.liftedAt = optionalTime(query.value(8));
    // Any stored text other than "server" counts as the relay's own.
    ban.source =
        query.value(9).toString() == QLatin1String("server") ? Relay::BanSource::Server : Relay::BanSource::Relay;
    return ban;
}

// Both SELECTs on watches list name, reason, created_by and created_at in this order, which is
// also the order of Watch's fields.
Relay::Watch watchFrom(const QSqlQuery &query)
{
    return {query.value(0).toByteArray(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toLongLong()};
}

}  // namespace

// These words are what addBan() stores in the source column and what banFrom() compares with, so
// changing one leaves the rows already stored misread.
QString Relay::banSourceName(BanSource source)
{
    return source == BanSource::Server ? QStringLiteral("server") : QStringLiteral("relay");
}

// The same rule as ActiveCondition, for a ban already in memory; the two must change together. A
// ban that expires at 1000 is active at 999 and no longer at 1000, and a lifted one is inactive
// whatever `now` is.
bool Relay::Ban::activeAt(qint64 now) const
{
    return !liftedAt && (!expiresAt || *expiresAt > now);
}

// Adds a row without looking for an active ban of the same name, so a name can have several at
// once. An empty address is stored as NULL. Returns the new row's id.
std::optional<qint64> Relay::addBan(QSqlDatabase database, const NewBan &ban, QString *error)
{
    QSqlQuery query(database);
    // RETURNING on both: PostgreSQL has no last insert id for Qt to read.
    if (!run(query,
             QStringLiteral("INSERT INTO bans (name, address, reason, created_by, created_at, expires_at, source) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"),
             {ban.name, ban.address.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : storedText(ban.address),
              storedText(ban.reason), storedText(ban.by), ban.at, nullable(ban.expiresAt), banSourceName(ban.source)},
             error))
        return std::nullopt;
    // RETURNING makes the insert yield a row; without one there is no id to give back, so this
    // counts as a failure.
    if (!query.next()) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Lifts every active ban of the name at once and returns how many, 0 when none was active and -1
// on failure. Given one active ban, one that has run out and one lifted earlier, it returns 1 and
// leaves the other two as they were. `at` is bound twice: as the time of lifting and as the time
// the bans are judged at.
int Relay::liftBans(QSqlDatabase database, const QByteArray &name, const QString &by, qint64 at, QString *error)
{
    QSqlQuery query(database);
    if (!run(query,
             QStringLiteral("UPDATE bans SET lifted_by = ?, lifted_at = ? WHERE name = ? AND %1")
                 .arg(QLatin1String(ActiveCondition)),
             {storedText(by), at, name, at}, error))
        return -1;
    return query.numRowsAffected();
}

// Oldest first, with the id deciding between bans made at the same time, so the order is the same
// from one read to the next.
QList<Relay::Ban> Relay::activeBans(QSqlDatabase database, qint64 now, QString *error)
{
    return readAll<Ban>(database,
                        QLatin1String(BanColumns)
                            + QStringLiteral("WHERE %1 ORDER BY created_at, id").arg(QLatin1String(ActiveCondition)),
                        {now}, error, banFrom);
}

QList<Relay::Ban> Relay::allBans(QSqlDatabase database, QString *error)
{
    return readAll<Ban>(database, QLatin1String(BanColumns) + QStringLiteral("ORDER BY created_at, id"), {}, error,
                        banFrom);
}

QList<Relay::Ban> Relay::bansPage(QSqlDatabase database, qint64 now, bool all, const std::optional<BanCursor> &before,
                                  qsizetype limit, QString *error)
{
    QStringList conditions;
    QVariantList values;
    // ActiveCondition keeps its OR in parentheses, so joining it to the next condition with AND
    // does not change its meaning.
    if (!all) {
        conditions.append(QLatin1String(ActiveCondition));
        values.append(now);
    }
    // olderThanRow() is given the value list to add to, so it must come after `now` is appended:
    // its question marks follow the active condition's. The cursor carries the id as well because
    // bans can share a created_at.
    if (before)
        conditions.append(olderThanRow(QStringLiteral("created_at"), before->createdAt, before->id, &values));
    return readAll<Ban>(database,
                        QLatin1String(BanColumns)
                            + (conditions.isEmpty() ? QString() : QStringLiteral("WHERE ") + conditions.join(u" AND "))
                            + QStringLiteral(" ORDER BY created_at DESC, id DESC LIMIT %1").arg(limit),
                        values, error, banFrom);
}

// A name seen on two servers from the same address gives that address once; sightings without an
// address are left out.
QStringList Relay::lastAddresses(QSqlDatabase database, const QByteArray &name, QString *error)
{
    return readAll<QString>(database,
                            QStringLiteral("SELECT DISTINCT last_address FROM player_sightings "
                                           "WHERE name = ? AND last_address <> '' ORDER BY last_address"),
                            {name}, error, [](const QSqlQuery &query) { return query.value(0).toString(); });
}

bool Relay::addNote(QSqlDatabase database, const PlayerNote &note, QString *error)
{
    QSqlQuery query(database);
    return run(query,
               QStringLiteral("INSERT INTO player_notes (name, text, created_by, created_at) VALUES (?, ?, ?, ?)"),
               {note.name, storedText(note.text), storedText(note.by), note.at}, error);
}

// Watching a name again replaces the reason, the admin and the time instead of failing or adding a
// second row; this relies on names being unique in watches.
bool Relay::watchPlayer(QSqlDatabase database, const Watch &watch, QString *error)
{
    QSqlQuery query(database);
    return run(query,
               QStringLiteral("INSERT INTO watches (name, reason, created_by, created_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT (name) DO UPDATE SET reason = excluded.reason, "
                              "created_by = excluded.created_by, created_at = excluded.created_at"),
               {watch.name, storedText(watch.reason), storedText(watch.by), watch.at}, error);
}

// False has two meanings that *error tells apart: with a text the statement failed, and with none
// the name was not being watched.
bool Relay::unwatchPlayer(QSqlDatabase database, const QByteArray &name, QString *error)
{
    QSqlQuery query(database);
    return run(query, QStringLiteral("DELETE FROM watches WHERE name = ?"), {name}, error)
        && query.numRowsAffected() > 0;
}

QList<Relay::Watch> Relay::watches(QSqlDatabase database, QString *error)
{
    return readAll<Watch>(database,
                          QStringLiteral("SELECT name, reason, created_by, created_at FROM watches ORDER BY name"), {},
                          error, watchFrom);
}

// Sums over the servers held in this record, so 3 sightings on one and 4 on another give 7. If the
// list was cut by a limit, the servers left out are not counted.
qint64 Relay::PlayerRecordFile::timesSeen() const
{
    qint64 times = 0;
    for (const Server &server : servers)
        times += server.timesSeen;
    return times;
}

// otherNames needs no check: it is found through the player's own addresses, so it cannot have
// entries while there are none of those.
bool Relay::PlayerRecordFile::knowsNothing() const
{
    return servers.isEmpty() && addresses.isEmpty() && kicks.isEmpty() && bans.isEmpty() && notes.isEmpty() && !watch;
}

// nullopt with an error text means a read failed; nullopt with an empty one means nothing is known
// of the name. The first failed read ends the work, so a half-filled record is never returned.
std::optional<Relay::PlayerRecordFile> Relay::playerRecord(QSqlDatabase database, const QByteArray &name,
                                                           QString *error, qsizetype mostPerList)
{
    // One row more than asked for lets the caller see that a list goes on: with mostPerList at 50,
    // a list of 51 means there are more. Zero or less reads everything.
    const QString limit = mostPerList > 0 ? QStringLiteral(" LIMIT %1").arg(mostPerList + 1) : QString();
    PlayerRecordFile file;
    file.name = name;
    file.servers = readAll<PlayerRecordFile::Server>(
        database,
        QStringLiteral("SELECT server, first_seen, last_seen, last_address, times_seen FROM player_sightings "
                       "WHERE name = ? ORDER BY first_seen, server")
            + limit,
        {name}, error, [](const QSqlQuery &query) {
            return PlayerRecordFile::Server{query.value(0).toString(), query.value(1).toLongLong(),
                                            query.value(2).toLongLong(), query.value(3).toString(),
                                            query.value(4).toLongLong()};
        });
    // Has to come before the next read, which clears the text when it succeeds and would hide this
    // failure.
    if (!error->isEmpty())
        return std::nullopt;
    file.addresses = readAll<PlayerRecordFile::Address>(
        database,
        QStringLiteral("SELECT address, first_seen, last_seen FROM player_addresses WHERE name = ? "
                       "ORDER BY first_seen, address")
            + limit,
        {name}, error, [](const QSqlQuery &query) {
            return PlayerRecordFile::Address{query.value(0).toString(), query.value(1).toLongLong(),
                                             query.value(2).toLongLong()};
        });
    if (!error->isEmpty())
        return std::nullopt;
    // Joins the address table to itself: `own` is this player's rows and `other` everyone's at the
    // same addresses. If ann and bob both used address A, ann's record lists bob with A; a name
    // that shares two addresses appears once for each.
    file.otherNames = readAll<PlayerRecordFile::OtherName>(
        database,
        QStringLiteral("SELECT other.name, other.address, other.last_seen FROM player_addresses other "
                       "JOIN player_addresses own ON own.address = other.address "
                       "WHERE own.name = ? AND other.name <> ? ORDER BY other.name, other.address")
            + limit,
        {name, name}, error, [](const QSqlQuery &query) {
            return PlayerRecordFile::OtherName{query.value(0).toByteArray(), query.value(1).toString(),
                                               query.value(2).toLongLong()};
        });
    if (!error->isEmpty())
        return std::nullopt;
    // What the relays sent for the name, as sent: "/kick NAME", nothing after it.
    file.kicks = readAll<PlayerRecordFile::Kick>(
        database, QStringLiteral("SELECT server, at, admin FROM admin_lines WHERE line = ? ORDER BY at, id") + limit,
        {Admin::ProtocolLines::KickPrefix + name}, error, [](const QSqlQuery &query) {
            return PlayerRecordFile::Kick{query.value(0).toString(), query.value(1).toLongLong(),
                                          query.value(2).toString()};
        });
    if (!error->isEmpty())
        return std::nullopt;
    // Bans in every state, also lifted and run out, since this is the player's history; activeAt()
    // tells which still hold.
    file.bans = readAll<Ban>(
        database, QLatin1String(BanColumns) + QStringLiteral("WHERE name = ? ORDER BY created_at, id") + limit, {name},
        error, banFrom);
    if (!error->isEmpty())
        return std::nullopt;
    file.notes = readAll<PlayerNote>(
        database,
        QStringLiteral("SELECT id, name, text, created_by, created_at FROM player_notes WHERE name = ? "
                       "ORDER BY created_at, id")
            + limit,
        {name}, error, [](const QSqlQuery &query) {
            return PlayerNote{query.value(0).toLongLong(), query.value(1).toByteArray(), query.value(2).toString(),
                              query.value(3).toString(), query.value(4).toLongLong()};
        });
    if (!error->isEmpty())
        return std::nullopt;
    // No limit is needed, as a name has at most one row in watches.
    const QList<Watch> watched = readAll<Watch>(
        database, QStringLiteral("SELECT name, reason, created_by, created_at FROM watches WHERE name = ?"), {name},
        error, watchFrom);
    if (!error->isEmpty())
        return std::nullopt;
    if (!watched.isEmpty())
        file.watch = watched.first();
    if (file.knowsNothing())
        return std::nullopt;
    return file;
}
