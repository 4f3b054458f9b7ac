// SPDX-License-Identifier: GPL-3.0-or-later
// The team's records of its players: ban add|remove|list and player
// show|note|watch|unwatch. What is made here holds on every server whose
// relay shares the store; who made it and when is kept with it.
#include "relay/CommandSupport.h"

#include "admin/RefreshBlockLayout.h"
#include "relay/TeamLink.h"
#include "relay/TeamRecords.h"
#include "relay/Timing.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"

#include <QJsonArray>
#include <QSqlError>

namespace Relay::Commands {

namespace {

// How a ban made on the server ("/ban NAME" through a relay) is described
// wherever it is listed: lifting it here does not lift it there.
constexpr char ServerBanNote[] = "the server's own ban: the protocol cannot lift it there";

// The player's name as the status block has it, or nullopt after a usage error.
std::optional<QByteArray> playerName(const Invocation &run)
{
    // The index is not checked here, so a command that names a player must not be run without at
    // least one argument.
    const QString text = run.arguments.at(0);
    // The server keeps names as Windows-1252 bytes, so the typed text has to convert without loss.
    // A name changed by the conversion would match no player, or a different one.
    const std::optional<QByteArray> name = Text::Cp1252::fromTextExactly(text);
    QString error;
    // The order of the tests matters: name is dereferenced for its length only once the test
    // before has shown that it holds a value. Blanks count only for the emptiness test; a name
    // with blanks around it is returned with them. Windows-1252 has one byte per character, so
    // size() is also the length in characters.
    if (text.trimmed().isEmpty())
        error = QStringLiteral("an empty player name");
    else if (!name)
        error = QStringLiteral("'%1' holds characters that no player name has (the server's names are "
                               "Windows-1252)")
                    .arg(Text::visibleControls(text));
    else if (name->size() > Admin::RefreshBlockLayout::NameCapacity)
        error = QStringLiteral("'%1' is longer than a player name can be (%2 characters)")
                    .arg(Text::visibleControls(text))
                    .arg(Admin::RefreshBlockLayout::NameCapacity);
    // nullopt carries no exit code, so the message is printed here and each caller returns
    // ExitCode::Usage itself.
    if (!error.isEmpty()) {
        fail(run.io, error, ExitCode::Usage);
        return std::nullopt;
    }
    return name;
}

// For people only: control characters in a name are made visible, so that a tab or line break in
// it cannot split a line of output. JSON output uses Cp1252::toText directly, because JSON escapes
// such characters itself.
QString nameText(const QByteArray &name)
{
    return Text::visibleControls(Text::Cp1252::toText(name));
}

// A default QJsonValue is null, so the key stays in the object and a reader can tell "no such
// time" from a field it does not know.
QJsonValue timeOrNull(const std::optional<qint64> &ms)
{
    return ms ? QJsonValue(timeText(*ms)) : QJsonValue();
}

// Lifting is tested before expiry, so a ban that was lifted at 11:00, would have ended at 12:00
// and is listed at 13:00 reads "removed", not "expired". The state depends on the now passed in;
// callers use one value for a whole listing, so all its bans are judged at the same instant.
QString banState(const Ban &ban, qint64 now)
{
    QString state;
    if (ban.liftedAt)
        state = QStringLiteral("removed %1 by %2").arg(timeText(*ban.liftedAt), ban.liftedBy);
    else if (!ban.activeAt(now))
        state = QStringLiteral("expired");
    else
        state = QStringLiteral("active");
    // The note is added whatever the state, so a server ban that was removed here still says that
    // the server holds its own.
    if (ban.source == BanSource::Server)
        state += QStringLiteral("; ") + QLatin1String(ServerBanNote);
    return state;
}

QJsonObject banJson(const Ban &ban, qint64 now)
{
    // The keys are the same for every ban: an absent address, end or lifting is null rather than
    // left out. The exception is "note", which is added for server bans alone.
    QJsonObject object{{QStringLiteral("name"), Text::Cp1252::toText(ban.name)},
                       {QStringLiteral("address"), ban.address.isEmpty() ? QJsonValue() : QJsonValue(ban.address)},
                       {QStringLiteral("reason"), ban.reason},
                       {QStringLiteral("created_by"), ban.createdBy},
                       {QStringLiteral("created_at"), timeText(ban.createdAt)},
                       {QStringLiteral("expires_at"), timeOrNull(ban.expiresAt)},
                       {QStringLiteral("lifted_by"), ban.liftedAt ? QJsonValue(ban.liftedBy) : QJsonValue()},
                       {QStringLiteral("lifted_at"), timeOrNull(ban.liftedAt)},
                       {QStringLiteral("source"), banSourceName(ban.source)},
                       {QStringLiteral("active"), ban.activeAt(now)}};
    if (ban.source == BanSource::Server)
        object.insert(QStringLiteral("note"), QLatin1String(ServerBanNote));
    return object;
}

// One line per ban: name, address, since, by, until, state, reason.
void printBan(CommandIo &io, const Ban &ban, qint64 now)
{
    // An absent address or end is written as "-", which keeps the columns in place for whatever
    // splits the line at tabs. The reason comes last and may be empty.
    io.out << nameText(ban.name) << '\t' << (ban.address.isEmpty() ? QStringLiteral("-") : ban.address) << '\t'
           << timeText(ban.createdAt) << '\t' << ban.createdBy << '\t'
           << (ban.expiresAt ? timeText(*ban.expiresAt) : QStringLiteral("-")) << '\t' << banState(ban, now) << '\t'
           << Text::visibleControls(ban.reason) << '\n';
}

// Runs `change` in a transaction of its own: all of it or nothing.
template <typename Change>
int inTransaction(const Invocation &run, const StoreConnection &store, Change change)
{
    // A QSqlDatabase is a handle to a connection, so the copy given to change works on the same
    // connection and inside the transaction begun here.
    QSqlDatabase database = store.database();
    if (!database.transaction())
        return fail(run.io, database.lastError().text());
    // change reports its own failure and returns the exit code, so any code but Done is passed on
    // after the rollback without a second message.
    const int code = change(database);
    if (code != ExitCode::Done) {
        database.rollback();
        return code;
    }
    // The running relays on this database read the team's records again at once.
    if (const QString error = announceChange(database, TeamChannel); !error.isEmpty()) {
        // The announcement belongs to the change: if it fails, the records are put back too, and
        // the operator is not told of a ban that the running relays were not told of.
        database.rollback();
        return fail(run.io, error);
    }
    if (!database.commit()) {
        // The error text is taken before the rollback, which runs on the same connection and can
        // replace its last error.
        const QString error = database.lastError().text();
        database.rollback();
        return fail(run.io, error);
    }
    return ExitCode::Done;
}

}  // namespace

// The name and --for are checked before the store is opened, so a usage error touches no database.
// After that the addresses are looked up, one ban per address is written in a single transaction,
// and success is printed only once that has been committed.
int banAdd(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    // One reading of the clock serves as the time of creation and as the start of the span, so the
    // two cannot drift apart.
    const qint64 now = run.io.now().toMSecsSinceEpoch();
    std::optional<qint64> expiresAt;
    if (run.parser.isSet(ForOption)) {
        const std::optional<qint64> span = parseDuration(run.parser.value(ForOption), BanSpan);
        if (!span) {
            return fail(run.io,
                        QStringLiteral("--for: '%1' is no duration: a whole number with m, h, d or w (\"30m\", "
                                       "\"12h\", \"7d\", \"1d12h\"), a minute to ten years")
                            .arg(run.parser.value(ForOption)),
                        ExitCode::Usage);
        }
        // Both values are in milliseconds: with "1d12h" the span is 36 hours, so 129,600,000 is
        // added to now. Without --for, expiresAt stays empty and the ban holds until it is
        // removed.
        expiresAt = now + *span;
    }
    const auto store = openStore(run, StoreConnection::Opening::MayCreate);
    if (!store)
        return ExitCode::Failed;
    QString error;
    QStringList addresses;
    if (run.parser.isSet(AddressOption)) {
        addresses = lastAddresses(store->database(), *name, &error);
        // The error is tested before the empty list, because a failed query would otherwise be
        // reported as a player who was never seen from an address.
        if (!error.isEmpty())
            return fail(run.io, error);
        if (addresses.isEmpty()) {
            return fail(run.io,
                        QStringLiteral("%1 was never seen from an address: there is no address to ban "
                                       "(ban the name without --address)")
                            .arg(nameText(*name)));
        }
    } else {
        // The name alone: one ban, address empty.
        addresses = {QString()};
    }
    // A template for all the bans of this command: the loop changes the address alone, so they
    // share name, reason, author, start and end. A player with two known addresses gets two bans
    // that differ only there.
    NewBan ban{*name, {}, run.parser.value(ReasonOption), operatorName(), now, expiresAt, BanSource::Relay};
    // The lambda captures by reference, which works because inTransaction calls it before
    // returning. If the second of two addresses fails, the ban already added for the first is
    // rolled back with it.
    const int code = inTransaction(run, *store, [&](QSqlDatabase database) {
        for (const QString &address : addresses) {
            ban.address = address;
            if (!addBan(database, ban, &error))
                return fail(run.io, error);
        }
        return ExitCode::Done;
    });
    if (code != ExitCode::Done)
        return code;
    const QString until =
        expiresAt ? QStringLiteral("until %1").arg(timeText(*expiresAt)) : QStringLiteral("until removed");
    // The list has at least one entry here: either the addresses found or the single empty string
    // that stands for a ban of the name alone. Its first entry therefore decides which message
    // fits.
    if (addresses.constFirst().isEmpty()) {
        run.io.out << QStringLiteral("banned %1 on every server, %2").arg(nameText(*name), until) << '\n';
    } else {
        run.io.out << QStringLiteral("banned %1 and whoever comes from %2 on every server, %3")
                          .arg(nameText(*name), addresses.join(QStringLiteral(", ")), until)
                   << '\n';
    }
    return ExitCode::Done;
}

int banRemove(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const qint64 now = run.io.now().toMSecsSinceEpoch();
    QString error;
    // These two are set inside the transaction and read after it, so the messages built from them
    // appear only when the lifting has been committed.
    bool fromServer = false;
    int lifted = 0;
    const int code = inTransaction(run, *store, [&](QSqlDatabase database) {
        // The active bans have to be read before liftBans runs: once lifted, a server ban is no
        // longer in force and the note about it would be missed. Both steps share one transaction
        // and one now.
        const QList<Ban> active = activeBans(database, now, &error);
        if (!error.isEmpty())
            return fail(run.io, error);
        fromServer = std::any_of(active.cbegin(), active.cend(),
                                 [&](const Ban &ban) { return ban.name == *name && ban.source == BanSource::Server; });
        lifted = liftBans(database, *name, operatorName(), now, &error);
        // A negative result is a failure described in error, zero means that nothing was in force,
        // and a positive one is the number of bans lifted. Zero is also returned as a failure, so
        // the transaction is rolled back, nothing is announced and the exit code shows that no ban
        // was removed.
        if (lifted < 0)
            return fail(run.io, error);
        if (lifted == 0)
            return fail(
                run.io,
                QStringLiteral("%1 has no ban in force (ban list --all shows the past ones)").arg(nameText(*name)));
        return ExitCode::Done;
    });
    if (code != ExitCode::Done)
        return code;
    run.io.out << QStringLiteral("removed %1 ban(s) of %2").arg(lifted).arg(nameText(*name)) << '\n';
    if (fromServer) {
        run.io.out << QStringLiteral("note: %1 was also banned by the server's own /ban, which stays on the server: "
                                     "the protocol cannot lift it")
                          .arg(nameText(*name))
                   << '\n';
    }
    return ExitCode::Done;
}

int banList(const Invocation &run)
{
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const qint64 now = run.io.now().toMSecsSinceEpoch();
    QString error;
    // The now that selects the active bans is also the one used to describe them below. With --all
    // the selection needs no time, and each ban's state is worked out as it is printed.
    const QList<Ban> bans =
        run.parser.isSet(AllOption) ? allBans(store->database(), &error) : activeBans(store->database(), now, &error);
    if (!error.isEmpty())
        return fail(run.io, error);
    for (const Ban &ban : bans) {
        // Each ban is printed as a JSON object of its own, not as an element of one array. An
        // empty list prints nothing and still ends with Done.
        if (run.parser.isSet(JsonOption))
            printJson(run.io, banJson(ban, now));
        else
            printBan(run.io, ban, now);
    }
    return ExitCode::Done;
}

int playerShow(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    const std::optional<PlayerRecordFile> record = playerRecord(store->database(), *name, &error);
    // Two different failures are told apart: error holds a message if the query failed, while an
    // empty record without an error means that the store knows nothing of this name.
    if (!error.isEmpty())
        return fail(run.io, error);
    if (!record) {
        return fail(
            run.io,
            QStringLiteral("no player %1: never seen on any server, no ban, note or watch").arg(nameText(*name)));
    }
    const qint64 now = run.io.now().toMSecsSinceEpoch();
    // The JSON form keeps texts as they are stored, whereas the plain form further down passes
    // names, reasons and notes through visibleControls.
    if (run.parser.isSet(JsonOption)) {
        QJsonArray servers, addresses, others, kicks, bans, notes;
        for (const auto &seen : record->servers) {
            servers.append(QJsonObject{{QStringLiteral("server"), seen.server},
                                       {QStringLiteral("first_seen"), timeText(seen.firstSeen)},
                                       {QStringLiteral("last_seen"), timeText(seen.lastSeen)},
                                       {QStringLiteral("last_address"), seen.lastAddress},
                                       {QStringLiteral("times_seen"), seen.timesSeen}});
        }
        for (const auto &address : record->addresses) {
            addresses.append(QJsonObject{{QStringLiteral("address"), address.address},
                                         {QStringLiteral("first_seen"), timeText(address.firstSeen)},
                                         {QStringLiteral("last_seen"), timeText(address.lastSeen)}});
        }
        for (const auto &other : record->otherNames) {
            others.append(QJsonObject{{QStringLiteral("name"), Text::Cp1252::toText(other.name)},
                                      {QStringLiteral("address"), other.address},
                                      {QStringLiteral("last_seen"), timeText(other.lastSeen)}});
        }
        for (const auto &kick : record->kicks) {
            kicks.append(QJsonObject{{QStringLiteral("server"), kick.server},
                                     {QStringLiteral("time"), timeText(kick.at)},
                                     {QStringLiteral("by"), kick.by}});
        }
        // The bans go through banJson, so a reader of "ban list --json" finds the same fields
        // here.
        for (const Ban &ban : record->bans)
            bans.append(banJson(ban, now));
        for (const PlayerNote &note : record->notes) {
            notes.append(QJsonObject{{QStringLiteral("time"), timeText(note.at)},
                                     {QStringLiteral("by"), note.by},
                                     {QStringLiteral("text"), note.text}});
        }
        // The object is built after the loops because it takes the arrays as they are at this
        // moment; entries appended later would not show up in it. "watch" starts as null and is
        // replaced below if there is one, so the key is present either way.
        QJsonObject object{{QStringLiteral("name"), Text::Cp1252::toText(record->name)},
                           {QStringLiteral("times_seen"), record->timesSeen()},
                           {QStringLiteral("servers"), servers},
                           {QStringLiteral("addresses"), addresses},
                           {QStringLiteral("other_names"), others},
                           {QStringLiteral("kicks"), kicks},
                           {QStringLiteral("bans"), bans},
                           {QStringLiteral("notes"), notes},
                           {QStringLiteral("watch"), QJsonValue()}};
        if (record->watch) {
            object.insert(QStringLiteral("watch"),
                          QJsonObject{{QStringLiteral("reason"), record->watch->reason},
                                      {QStringLiteral("by"), record->watch->by},
                                      {QStringLiteral("since"), timeText(record->watch->at)}});
        }
        printJson(run.io, object);
        return ExitCode::Done;
    }

    // In the plain form the headings are printed even above an empty list, so "kicks:" with
    // nothing under it means that none are known. The watch line has no heading and appears only
    // for a watched player.
    QTextStream &out = run.io.out;
    out << QStringLiteral("%1, seen %2 times").arg(nameText(record->name)).arg(record->timesSeen()) << '\n';
    for (const auto &seen : record->servers) {
        out << QStringLiteral("  on %1: first %2, last %3 from %4, %5 times")
                   .arg(seen.server, timeText(seen.firstSeen), timeText(seen.lastSeen),
                        seen.lastAddress.isEmpty() ? QStringLiteral("-") : seen.lastAddress)
                   .arg(seen.timesSeen)
            << '\n';
    }
    out << "addresses:\n";
    for (const auto &address : record->addresses) {
        out << QStringLiteral("  %1: first %2, last %3")
                   .arg(address.address, timeText(address.firstSeen), timeText(address.lastSeen))
            << '\n';
    }
    out << "other names from those addresses:\n";
    for (const auto &other : record->otherNames)
        out << QStringLiteral("  %1 from %2, last %3")
                   .arg(nameText(other.name), other.address, timeText(other.lastSeen))
            << '\n';
    out << "kicks:\n";
    for (const auto &kick : record->kicks)
        out << QStringLiteral("  %1 on %2 by %3").arg(timeText(kick.at), kick.server, kick.by) << '\n';
    out << "bans:\n";
    for (const Ban &ban : record->bans) {
        // All five texts go into one arg() call, which replaces the markers in a single pass: a
        // reason that contains "%1" is printed as typed. A ban without end or reason, tied to
        // address A, reads "TIME by WHO (address A), until removed, active: no reason given".
        out << QStringLiteral("  %1 by %2%3, %4: %5")
                   .arg(timeText(ban.createdAt), ban.createdBy,
                        ban.address.isEmpty() ? QString() : QStringLiteral(" (address %1)").arg(ban.address),
                        (ban.expiresAt ? QStringLiteral("until %1").arg(timeText(*ban.expiresAt))
                                       : QStringLiteral("until removed"))
                            + QStringLiteral(", ") + banState(ban, now),
                        ban.reason.isEmpty() ? QStringLiteral("no reason given") : Text::visibleControls(ban.reason))
            << '\n';
    }
    out << "notes:\n";
    for (const PlayerNote &note : record->notes)
        out << QStringLiteral("  %1 by %2: %3").arg(timeText(note.at), note.by, Text::visibleControls(note.text))
            << '\n';
    if (record->watch) {
        out << QStringLiteral("watched since %1 by %2: %3")
                   .arg(timeText(record->watch->at), record->watch->by, Text::visibleControls(record->watch->reason))
            << '\n';
    }
    return ExitCode::Done;
}

int playerNote(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    // The rest of the line is the note: quoting it is not needed.
    const QString text = run.arguments.mid(1).join(u' ').trimmed();
    // With the name as the only argument, mid(1) is an empty list and the text is empty, so a
    // forgotten note is refused here, before the store is opened. The words are joined by single
    // blanks: the arguments "seen", "at" and "base" become "seen at base".
    if (text.isEmpty())
        return fail(run.io, QStringLiteral("an empty note"), ExitCode::Usage);
    const auto store = openStore(run, StoreConnection::Opening::MayCreate);
    if (!store)
        return ExitCode::Failed;
    QString error;
    if (!addNote(store->database(), {0, *name, text, operatorName(), run.io.now().toMSecsSinceEpoch()}, &error))
        return fail(run.io, error);
    return ExitCode::Done;
}

int playerWatch(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    const auto store = openStore(run, StoreConnection::Opening::MayCreate);
    if (!store)
        return ExitCode::Failed;
    QString error;
    // The watch is filled by position: name, reason, who, when. Reordering the fields of the
    // struct would swap the texts without a compile error.
    if (!watchPlayer(store->database(),
                     {*name, run.parser.value(ReasonOption), operatorName(), run.io.now().toMSecsSinceEpoch()}, &error))
        return fail(run.io, error);
    return ExitCode::Done;
}

int playerUnwatch(const Invocation &run)
{
    const std::optional<QByteArray> name = playerName(run);
    if (!name)
        return ExitCode::Usage;
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    if (unwatchPlayer(store->database(), *name, &error))
        return ExitCode::Done;
    // unwatchPlayer returns false both when the query failed and when there was nothing to remove;
    // an empty error tells the second case, which is still reported as a failure of the command.
    return fail(run.io, error.isEmpty() ? QStringLiteral("%1 is not watched").arg(nameText(*name)) : error);
}

}  // namespace Relay::Commands
