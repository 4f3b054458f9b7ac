// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// What a team keeps about its players, whichever server they were on: bans
// (with an end or none, lifted by whom and when), notes that are only ever
// added to, the watch list, and each player's record gathered from the
// store. Plain calls on a connection of the caller's, which may take as
// long as the database does: call them off the event loop (a command, a
// worker thread). Names are the status block's bytes (Windows-1252), times
// ms since 1970 UTC, passed in: nothing here reads a clock.
//
// Each returns what it read or did; on a database failure *error says why
// (and is cleared on success).
namespace Relay {

enum class BanSource {
    Relay,   // made by the relay's command or an admin's relay command: the relay enforces it
    Server,  // an admin's "/ban NAME" seen going to the server: the server holds it, and the
             // protocol has no way to lift it there
};
QString banSourceName(BanSource source);  // "relay", "server", as stored

struct Ban
{
    qint64 id = 0;
    QByteArray name;
    QString address;  // empty: the name alone; else whoever comes from here, whatever their name
    QString reason;
    QString createdBy;
    qint64 createdAt = 0;
    std::optional<qint64> expiresAt;  // none: until lifted
    QString liftedBy;
    std::optional<qint64> liftedAt;
    BanSource source = BanSource::Relay;

    // Neither lifted nor run out at `now`.
    bool activeAt(qint64 now) const;
};

struct NewBan
{
    QByteArray name;
    QString address;  // empty: the name alone
    QString reason;
    QString by;
    qint64 at = 0;
    std::optional<qint64> expiresAt;
    BanSource source = BanSource::Relay;
};

struct PlayerNote
{
    qint64 id = 0;
    QByteArray name;
    QString text;
    QString by;
    qint64 at = 0;
};

struct Watch
{
    QByteArray name;
    QString reason;
    QString by;
    qint64 at = 0;
};

// The ban's id, or nullopt with *error set.
std::optional<qint64> addBan(QSqlDatabase database, const NewBan &ban, QString *error);
// Lifts the name's bans that are active at `at` (address bans made for the
// name too); how many, or -1 with *error set.
int liftBans(QSqlDatabase database, const QByteArray &name, const QString &by, qint64 at, QString *error);
// The bans active at `now`, oldest first: what the relays enforce.
QList<Ban> activeBans(QSqlDatabase database, qint64 now, QString *error);
// Every ban ever made, expired and lifted ones too, oldest first.
QList<Ban> allBans(QSqlDatabase database, QString *error);
// A page of the bans, newest first: those active at `now` or (all) every
// one, older than the ban `beforeId` made at `beforeAt` when given, at most
// `limit` of them.
struct BanCursor
{
    qint64 createdAt = 0;
    qint64 id = 0;
};
QList<Ban> bansPage(QSqlDatabase database, qint64 now, bool all, const std::optional<BanCursor> &before,
                    qsizetype limit, QString *error);
// The addresses the name was last seen from, one per server that saw it
// from an address: what "ban --address" bans.
QStringList lastAddresses(QSqlDatabase database, const QByteArray &name, QString *error);

bool addNote(QSqlDatabase database, const PlayerNote &note, QString *error);

// Watches the name (again: the reason, who and when are replaced).
bool watchPlayer(QSqlDatabase database, const Watch &watch, QString *error);
// Whether the name was watched (and no longer is); false with *error set on failure.
bool unwatchPlayer(QSqlDatabase database, const QByteArray &name, QString *error);
QList<Watch> watches(QSqlDatabase database, QString *error);

// One player as the team knows them.
struct PlayerRecordFile
{
    struct Server  // seen on one server
    {
        QString server;
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
        QString lastAddress;
        qint64 timesSeen = 0;
    };
    struct Address  // the name seen from an address, by any server
    {
        QString address;
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
    };
    struct OtherName  // another name seen from one of those addresses
    {
        QByteArray name;
        QString address;
        qint64 lastSeen = 0;
    };
    struct Kick  // a kick sent for the name through a relay
    {
        QString server;
        qint64 at = 0;
        QString by;  // the admin, "schedule:NAME", or "ban:ADMIN" for a ban's kick
    };

    QByteArray name;
    QList<Server> servers;  // by first sighting
    QList<Address> addresses;
    QList<OtherName> otherNames;
    QList<Kick> kicks;
    QList<Ban> bans;  // every one, lifted and expired too
    QList<PlayerNote> notes;
    std::optional<Watch> watch;

    qint64 timesSeen() const;  // on every server
    bool knowsNothing() const;
};

// nullopt, error empty: the team knows nothing of the name. With
// `mostPerList`, each list holds no more than that many and one: whoever
// shows the record tells that there are more than it shows.
std::optional<PlayerRecordFile> playerRecord(QSqlDatabase database, const QByteArray &name, QString *error,
                                             qsizetype mostPerList = 0);

}  // namespace Relay
