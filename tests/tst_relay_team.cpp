// SPDX-License-Identifier: GPL-3.0-or-later
// A team's store on real databases, SQLite and PostgreSQL: a store from
// before server names brought up in place, rows of several servers apart
// and together, and the team's bans, notes, watches and player records
// through their API and the relay's commands.
#include "relay/CommandSupport.h"
#include "relay/Store.h"
#include "relay/StoreWriter.h"
#include "relay/TeamRecords.h"
#include "support/RelayRig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using TestSupport::RelayRig;

namespace {

// Upper limit only: the wait in store() ends as soon as the count matches, so just a failing run
// spends the full minute.
constexpr int WriteTimeoutMs = 60000;
// The constants are 64-bit so that products stay in range: 1000 * Hour is 3,600,000,000 ms, more
// than a 32-bit int can hold.
constexpr qint64 Minute = 60 * 1000;
constexpr qint64 Hour = 60 * Minute;

// 2026-03-01T12:00:00Z, the known rows' reference time.
const qint64 Noon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// The name the rig's relay goes by, and so the default server of a command given no --server. The
// expected texts spell it out as eu-1, so they must change along with it.
const QString Eu = QLatin1String(RelayRig::ServerName);
const QString Us = QStringLiteral("us-1");

// Gives a time as the relay prints it, in UTC with milliseconds: at(Noon + Hour + 1) is
// "2026-03-01T13:00:00.001Z".
QString at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A store as the first version of the relay made it, word for word.
const QStringList VersionOneSchema = {
    QStringLiteral("CREATE TABLE server_lines (id %ID, at BIGINT NOT NULL, line %BLOB NOT NULL)"),
    QStringLiteral("CREATE INDEX server_lines_at ON server_lines (at)"),
    QStringLiteral("CREATE TABLE admin_lines (id %ID, at BIGINT NOT NULL, admin TEXT NOT NULL, line %BLOB NOT NULL)"),
    QStringLiteral("CREATE INDEX admin_lines_at ON admin_lines (at)"),
    QStringLiteral("CREATE INDEX admin_lines_admin_at ON admin_lines (admin, at)"),
    QStringLiteral("CREATE TABLE audit_events (id %ID, at BIGINT NOT NULL, event TEXT NOT NULL, "
                   "admin TEXT NOT NULL, address TEXT NOT NULL, detail TEXT NOT NULL)"),
    QStringLiteral("CREATE INDEX audit_events_at ON audit_events (at)"),
    QStringLiteral("CREATE TABLE players (name %BLOB PRIMARY KEY, first_seen BIGINT NOT NULL, "
                   "last_seen BIGINT NOT NULL, last_address TEXT NOT NULL, times_seen BIGINT NOT NULL)"),
    QStringLiteral("CREATE INDEX players_last_seen ON players (last_seen)"),
    QStringLiteral("CREATE TABLE users (name TEXT PRIMARY KEY, role TEXT NOT NULL, "
                   "password_hash TEXT NOT NULL, created BIGINT NOT NULL, changed BIGINT NOT NULL)"),
    QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
    QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
};

// Runs each statement with its values (one list per statement); empty on success.
QString execAll(QSqlDatabase database, const QList<std::pair<QString, QVariantList>> &statements)
{
    // One query object serves the whole list in order, so later statements may rely on tables that
    // earlier ones made. The first failure ends the run, and what was done before it stays.
    QSqlQuery query(database);
    for (const auto &[statement, values] : statements) {
        // A statement without values is sent as it is. One with values is only prepared here, and
        // runs after its values are bound.
        bool done = values.isEmpty() ? query.exec(statement) : query.prepare(statement);
        // Values are bound by position, so each list must follow the order of the question marks
        // in its statement.
        for (const QVariant &value : values)
            query.addBindValue(value);
        // After a failed prepare nothing is executed, so the error reported below is the one from
        // preparing.
        done = done && (values.isEmpty() || query.exec());
        if (!done)
            return statement + QStringLiteral(": ") + query.lastError().text();
    }
    return {};
}

// Skipping empty parts drops the piece after the last newline, so the size of the list is the
// number of non-blank lines printed.
QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// Text that is not a JSON object gives an empty object, so bad output shows up as a failed
// comparison in the caller.
QJsonObject jsonObject(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

}  // namespace

// Each test gets its own rig, fills the store through a StoreWriter, the TeamRecords functions or
// the relay's commands, and then reads it back, often by another of these ways. That checks that
// what one side writes, the other understands. No test builds on the rows of another.
class TestRelayTeam final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Data for initTestCase is global in QtTest: every test function is repeated for each of its
    // rows, and badInput for each pairing of these rows with its own.
    void initTestCase_data();
    void init();
    void cleanup();

    void migratesAVersionOneStore();
    void refusesToMigrateWithoutAName();
    void readsOneServerOrAll();
    void banExpiresAtItsTime();
    void banCommandsOverTime();
    void liftsBansOnce();
    void listsTheServersOwnBan();
    void bansTheLastAddresses();
    void showsAPlayerAcrossServers();
    void notesAndWatches();
    // QtTest finds this function by its name, so badInput and badInput_data must be renamed
    // together.
    void badInput_data();
    void badInput();

private:
    // Writes rows as the relay of `server` would, and waits until they are committed.
    void store(const QString &server, const QList<Relay::StoreRow> &rows);
    // Two servers with players who share an address, kicks, and an admin's notes.
    void storeTwoServers();
    // Hides QObject::connect inside this class; a signal connection made here would have to name
    // QObject::connect in full.
    std::unique_ptr<Relay::StoreConnection> connect();

    // Holds the database, the clock and the command runner of the current test. It is set in
    // init() and dropped in cleanup(), so nothing may keep a pointer to it between tests.
    std::unique_ptr<RelayRig> m_rig;
};

void TestRelayTeam::initTestCase()
{
    // Times print in local time; the expected texts are written for UTC.
    qputenv("TZ", "UTC");
}

void TestRelayTeam::initTestCase_data()
{
    // The rows name the backends. init() picks the rig for the current one, so the tests
    // themselves hardly need to know which database they run on.
    RelayRig::addBackendRows();
}

// Runs before every test function and every data row, which is what gives each of them a rig of
// its own.
void TestRelayTeam::init()
{
    m_rig = RelayRig::forCurrentBackend();
    // The skip has to be asked about first. A skipped backend also has a text in unavailable(),
    // and the check below would turn that into a failure.
    if (m_rig->skipped())
        QSKIP(qPrintable(m_rig->unavailable()));
    QVERIFY2(m_rig->unavailable().isEmpty(), qPrintable(m_rig->unavailable()));
}

// QtTest calls this after a failed test too. The connections that tests open are local to them, so
// those are closed before the rig goes away.
void TestRelayTeam::cleanup()
{
    m_rig.reset();
}

// Fills the store the way a running relay does, through a real writer that stamps the rows with
// its server name. A failed wait leaves only this function, not the calling test: the test is
// marked as failed but may go on with rows missing.
void TestRelayTeam::store(const QString &server, const QList<Relay::StoreRow> &rows)
{
    Relay::StoreWriter::Options options;
    // A short interval keeps the wait short, since every call has to sit through at least one
    // flush.
    options.flushIntervalMs = 50;
    options.serverName = server;
    Relay::StoreWriter writer(m_rig->url(), options);
    // All rows are queued before the writer starts.
    writer.add(rows);
    writer.start();
    // The writer is new in each call, so its count starts at zero and must reach exactly the
    // number of rows passed in. The cast is there because QCOMPARE wants the same type on both
    // sides.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(rows.size()), WriteTimeoutMs);
}

std::unique_ptr<Relay::StoreConnection> TestRelayTeam::connect()
{
    // Qt keeps connections in a process-wide list by name, and adding one under a name in use
    // replaces the older. The unique name lets a test open several.
    return std::make_unique<Relay::StoreConnection>(m_rig->url(), Relay::uniqueConnectionName(QStringLiteral("test")),
                                                    Relay::StoreConnection::Opening::MayCreate, Eu);
}

// Several tests depend on these exact rows. Tom has 2 sightings on eu-1 and 1 on us-1, from three
// addresses in all. "/kick Tommy" and "Tom has been kicked" both contain his name without being
// kicks of Tom by an admin. The offsets of 1 to 3 ms give the log lines a fixed order.
void TestRelayTeam::storeTwoServers()
{
    // Tom plays on both servers; on us-1 from an address that Tommy uses
    // too. Ann is seen on eu-1 only, from an address of her own.
    store(Eu,
          {Relay::PlayerSighting{Noon, "Tom", QStringLiteral("10.0.0.9"), true},
           Relay::PlayerSighting{Noon + Hour, "Tom", QStringLiteral("10.0.0.1"), true},
           Relay::PlayerSighting{Noon + Hour, "Ann", QStringLiteral("10.0.0.5"), true},
           Relay::AdminLine{Noon + Hour + 1, QStringLiteral("alice"), "/kick Tom"},
           Relay::AdminLine{Noon + Hour + 2, QStringLiteral("alice"), "/kick Tommy"},
           Relay::ServerLine{Noon + Hour + 3, "Tom has been kicked"}});
    // The login is the only audit entry and belongs to us-1, so the audit of eu-1 stays empty.
    // Tommy's sighting is the later one at the shared address.
    store(Us,
          {Relay::PlayerSighting{Noon + 2 * Hour, "Tom", QStringLiteral("10.0.0.2"), true},
           Relay::PlayerSighting{Noon + 3 * Hour, "Tommy", QStringLiteral("10.0.0.2"), true},
           Relay::AdminLine{Noon + 3 * Hour + 1, QStringLiteral("ban:bob"), "/kick Tom"},
           Relay::AuditEntry{
               Noon + 3 * Hour + 2, Relay::AuditEvent::Login, QStringLiteral("bob"), QStringLiteral("10.1.1.1"), {}}});
}

// Builds the old store by plain SQL, opens it once with a server name to bring it up, looks at the
// tables directly, then reads the same rows through the commands and finally writes one more.
void TestRelayTeam::migratesAVersionOneStore()
{
    // A filled store of the first version, made with that version's DDL.
    const QString fixture = QStringLiteral("fixture");
    {
        // The handle lives in this block only. Qt wants every copy of a QSqlDatabase gone before
        // removeDatabase(), or the connection counts as still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(m_rig->url().driverName(), fixture);
        if (m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite) {
            // For SQLite the database name is the path of the file; PostgreSQL needs the host and
            // user as well.
            database.setDatabaseName(m_rig->url().path);
        } else {
            database.setHostName(m_rig->url().host);
            database.setUserName(m_rig->url().user);
            database.setDatabaseName(m_rig->url().databaseName);
        }
        QVERIFY2(database.open(), qPrintable(database.lastError().text()));
        const bool postgres = m_rig->url().kind == Relay::DatabaseUrl::Kind::PostgreSQL;
        QList<std::pair<QString, QVariantList>> statements;
        // Each statement is taken by value because the replacements below change it in place,
        // while the list itself is const.
        for (QString statement : VersionOneSchema) {
            // The inserts below give no id, so the column must number itself. In SQLite an INTEGER
            // PRIMARY KEY does that; PostgreSQL needs an identity column.
            statement.replace(QLatin1String("%ID"),
                              postgres ? QLatin1String("BIGINT GENERATED ALWAYS AS IDENTITY "
                                                       "PRIMARY KEY")
                                       : QLatin1String("INTEGER PRIMARY KEY"));
            // Lines and player names are kept as bytes, not as text, since a game server's line
            // need not be valid UTF-8.
            statement.replace(QLatin1String("%BLOB"), postgres ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
            statements.append({statement, {}});
        }
        const QString serverLine = QStringLiteral("INSERT INTO server_lines (at, line) VALUES (?, ?)");
        const QString adminLine = QStringLiteral("INSERT INTO admin_lines (at, admin, line) VALUES (?, ?, ?)");
        const QString player = QStringLiteral("INSERT INTO players (name, first_seen, last_seen, last_address, "
                                              "times_seen) VALUES (?, ?, ?, ?, ?)");
        // The admin's line lies at Noon + 1, between server lines at Noon and Noon + 2, so the log
        // must merge two tables by time to print them in order. The bytes E9 and 80 are not valid
        // UTF-8 where they stand, which tests that lines come through the migration unchanged.
        statements += {
            {serverLine, {Noon, QByteArray("Map: Ctf_Ash")}},
            {serverLine, {Noon + 2, QByteArray("Caf\xe9 \x80")}},
            {adminLine, {Noon + 1, QStringLiteral("alice"), QByteArray("/kick Tom")}},
            {QStringLiteral("INSERT INTO audit_events (at, event, admin, address, detail) VALUES (?, ?, ?, ?, ?)"),
             {Noon + 3, QStringLiteral("denied"), QStringLiteral("bob"), QStringLiteral("10.1.1.1"),
              QStringLiteral("SHUTDOWN")}},
            {player, {QByteArray("Tom"), Noon - Hour, Noon, QStringLiteral("10.0.0.1"), 3}},
            {player, {QByteArray("Ann"), Noon - 2 * Hour, Noon - Hour, QString(QLatin1String("")), 1}},
            {QStringLiteral("INSERT INTO users (name, role, password_hash, created, changed) VALUES (?, ?, ?, ?, ?)"),
             {QStringLiteral("alice"), QStringLiteral("owner"), QStringLiteral("$argon2id$fixture"), Noon, Noon}},
        };
        const QString error = execAll(database, statements);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // Has to come after the block above, once the handle and its queries are gone.
    QSqlDatabase::removeDatabase(fixture);

    // Opened by the new program, for a server whose name would end a
    // quoted SQL string: it is bound, never pasted.
    const QString name = QStringLiteral("o'neil-1\"; --");
    {
        // Opening the store is what migrates it. MustExist fits here, as the fixture has already
        // made the database.
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("migrate"),
                                                Relay::StoreConnection::Opening::MustExist, name);
        QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next());
        // The version is compared with the program's own constant, so this line holds when a later
        // schema raises it.
        QCOMPARE(query.value(0).toInt(), Relay::SchemaVersion);
        // The old table must be gone, not just copied: its rows now live in player_sightings, one
        // for each server and name.
        QVERIFY(!connection.database().tables().contains(QStringLiteral("players")));
        // Every old row must belong to the server named at opening. Exactly one group per table
        // proves it: the first next() finds that name, the second finds nothing. An empty table
        // would fail at the first, so lost rows are noticed too.
        for (const QString &table : {QStringLiteral("server_lines"), QStringLiteral("admin_lines"),
                                     QStringLiteral("audit_events"), QStringLiteral("player_sightings")}) {
            // A table name cannot be bound as a value, so it is put into the text; the names come
            // from the fixed list above.
            QVERIFY(query.exec(QStringLiteral("SELECT server, COUNT(*) FROM %1 GROUP BY server").arg(table)));
            QVERIFY2(query.next(), qPrintable(table));
            QCOMPARE(query.value(0).toString(), name);
            QVERIFY2(!query.next(), qPrintable(table));
        }
        // Only an address that was there makes a pair.
        QVERIFY(query.exec(QStringLiteral("SELECT name, address, first_seen, last_seen FROM player_addresses")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toByteArray(), QByteArray("Tom"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("10.0.0.1"));
        // The old row kept one address along with its last sighting, so the pair's last_seen must
        // be Noon. The first_seen column is read but not checked.
        QCOMPARE(query.value(3).toLongLong(), Noon);
        QVERIFY(!query.next());
    }

    // The commands read the migrated rows as the old ones printed them.
    RelayRig::Output output = m_rig->run({QStringLiteral("log"), QStringLiteral("--server"), name});
    // Errors are compared before the output, so that a failing command shows its own message in
    // the test log.
    QCOMPARE(output.err, QString());
    // The stored bytes E9 and 80 come out as é and €, which is how Windows-1252 reads them.
    QCOMPARE(output.out,
             QStringLiteral("2026-03-01T12:00:00.000Z Map: Ctf_Ash\n"
                            "2026-03-01T12:00:00.001Z alice: /kick Tom\n"
                            "2026-03-01T12:00:00.002Z Caf\u00E9 \u20AC\n"));
    output = m_rig->run({QStringLiteral("players"), QStringLiteral("--server"), name});
    // Ann comes first although she was inserted after Tom, so the list is not in order of
    // insertion. Times and counts are those of the old rows.
    QCOMPARE(output.out,
             QStringLiteral("Ann\t2026-03-01T10:00:00.000Z\t2026-03-01T11:00:00.000Z\t\t1\n"
                            "Tom\t2026-03-01T11:00:00.000Z\t2026-03-01T12:00:00.000Z\t10.0.0.1\t3\n"));
    output = m_rig->run({QStringLiteral("audit"), QStringLiteral("--all-servers")});
    QCOMPARE(output.out, name + QStringLiteral("\t2026-03-01T12:00:00.003Z\tdenied\tbob\t10.1.1.1\tSHUTDOWN\n"));
    output = m_rig->run({QStringLiteral("user"), QStringLiteral("list")});
    // Only the name and role are checked, because the columns after them are not fixed by this
    // test.
    QVERIFY2(output.out.startsWith(QStringLiteral("alice\towner\t")), qPrintable(output.out));

    // And the writer goes on with the new schema.
    store(name, {Relay::PlayerSighting{Noon + Hour, "Tom", QStringLiteral("10.0.0.2"), true}});
    output = m_rig->run(
        {QStringLiteral("players"), QStringLiteral("--server"), name, QStringLiteral("--grep"), QStringLiteral("Tom")});
    // The new sighting is added to the migrated row: first_seen stays at 11:00, last_seen moves to
    // 13:00, the address is replaced and the count goes from 3 to 4.
    QCOMPARE(output.out, QStringLiteral("Tom\t2026-03-01T11:00:00.000Z\t2026-03-01T13:00:00.000Z\t10.0.0.2\t4\n"));
}

// Makes an up-to-date store, then sets just its version number back to 1, which is enough to call
// for a migration. The block closes the first connection before the second one opens the store.
void TestRelayTeam::refusesToMigrateWithoutAName()
{
    {
        const auto made = connect();
        QVERIFY(made->isOpen());
        QSqlQuery query(made->database());
        QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = 1")));
    }
    // No server name is passed. Old rows carry none, so there would be nothing to file them under.
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("nameless"));
    QVERIFY(!connection.isOpen());
    // The reason is checked as well, so that a store which fails to open for some other cause does
    // not pass this test.
    QVERIFY2(connection.error().contains(QStringLiteral("server's name")), qPrintable(connection.error()));
}

void TestRelayTeam::readsOneServerOrAll()
{
    storeTwoServers();
    // This relay's server by default, as before there were several.
    RelayRig::Output output = m_rig->run({QStringLiteral("log")});
    // The us-1 kick is left out, and no server name is printed since one server was asked for.
    QCOMPARE(output.out,
             QStringLiteral("2026-03-01T13:00:00.001Z alice: /kick Tom\n"
                            "2026-03-01T13:00:00.002Z alice: /kick Tommy\n"
                            "2026-03-01T13:00:00.003Z Tom has been kicked\n"));
    output = m_rig->run({QStringLiteral("log"), QStringLiteral("--server"), Us, QStringLiteral("--json")});
    // us-1 has one admin line; its login is an audit entry and does not show in the log.
    QCOMPARE(lines(output.out).size(), 1);
    QCOMPARE(jsonObject(lines(output.out).at(0)).value(QStringLiteral("server")).toString(), Us);
    // The anchors apply to the line alone, without the admin's name printed before it. That is why
    // "^/kick Tom$" finds both kicks of Tom and leaves out "/kick Tommy".
    output = m_rig->run({QStringLiteral("log"), QStringLiteral("--all-servers"), QStringLiteral("--grep"),
                         QStringLiteral("^/kick Tom$")});
    QCOMPARE(output.out,
             QStringLiteral("2026-03-01T13:00:00.001Z [eu-1] alice: /kick Tom\n"
                            "2026-03-01T15:00:00.001Z [us-1] ban:bob: /kick Tom\n"));

    output = m_rig->run({QStringLiteral("players"), QStringLiteral("--all-servers"), QStringLiteral("--grep"),
                         QStringLiteral("^Tom$")});
    // Tom gets one row per server, with counts of 2 and 1, rather than one row with the sum.
    QCOMPARE(output.out,
             QStringLiteral("eu-1\tTom\t2026-03-01T12:00:00.000Z\t2026-03-01T13:00:00.000Z\t10.0.0.1\t2\n"
                            "us-1\tTom\t2026-03-01T14:00:00.000Z\t2026-03-01T14:00:00.000Z\t10.0.0.2\t1\n"));
    output = m_rig->run({QStringLiteral("players"), QStringLiteral("--server"), Us});
    // The two are Tom and Tommy; Ann was seen on eu-1 only.
    QCOMPARE(lines(output.out).size(), 2);

    output = m_rig->run({QStringLiteral("audit")});
    // The one audit entry is from us-1, so the default server has none to show.
    QCOMPARE(output.out, QString());
    output = m_rig->run({QStringLiteral("audit"), QStringLiteral("--all-servers"), QStringLiteral("--json")});
    QCOMPARE(jsonObject(output.out.trimmed()).value(QStringLiteral("server")).toString(), Us);
    output = m_rig->run({QStringLiteral("audit"), QStringLiteral("--server"), QStringLiteral("nowhere")});
    // A server that is not in the store is no error: the command succeeds and prints nothing.
    QCOMPARE(output.code, 0);
    QCOMPARE(output.out, QString());
}

// Checks the end of a ban to the millisecond, with the time passed in by the test. A ban holds
// while now is less than its end: one made at Noon for an hour holds at Noon + Hour - 1 but not at
// Noon + Hour.
void TestRelayTeam::banExpiresAtItsTime()
{
    const auto connection = connect();
    QVERIFY(connection->isOpen());
    QSqlDatabase database = connection->database();
    QString error;
    // The fields are given by position: name, address, reason, who made it, when, and when it
    // ends. The result is the new ban's id, or nothing on failure, with the cause in error.
    const std::optional<qint64> id = Relay::addBan(
        database, {"Tom", {}, QStringLiteral("aimbot"), QStringLiteral("alice"), Noon, Noon + Hour}, &error);
    QVERIFY2(id, qPrintable(error));
    QVERIFY(Relay::addBan(database, {"Ann", {}, {}, QStringLiteral("bob"), Noon, std::nullopt}, &error));

    // Writes into the error declared above, which is checked once after all the calls instead of
    // after each.
    const auto activeNames = [&](qint64 now) {
        QList<QByteArray> names;
        for (const Relay::Ban &ban : Relay::activeBans(database, now, &error))
            names.append(ban.name);
        return names;
    };
    QCOMPARE(activeNames(Noon), (QList<QByteArray>{"Tom", "Ann"}));
    QCOMPARE(activeNames(Noon + Hour - 1), (QList<QByteArray>{"Tom", "Ann"}));
    // At its end it has ended; a ban with none holds.
    QCOMPARE(activeNames(Noon + Hour), QList<QByteArray>{"Ann"});
    // Far beyond Tom's end, to show that a ban without an end does not run out.
    QCOMPARE(activeNames(Noon + 1000 * Hour), QList<QByteArray>{"Ann"});
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Unlike activeBans this keeps ended bans, oldest first, so the indexes below are 0 for Tom
    // and 1 for Ann.
    const QList<Relay::Ban> all = Relay::allBans(database, &error);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].id, *id);
    QCOMPARE(all[0].reason, QStringLiteral("aimbot"));
    QCOMPARE(all[0].createdBy, QStringLiteral("alice"));
    QCOMPARE(all[0].expiresAt, std::optional<qint64>(Noon + Hour));
    QCOMPARE(all[0].address, QString());
    QCOMPARE(all[1].expiresAt, std::nullopt);
    // activeAt() judges a ban already loaded, while activeBans() selects from the store; both must
    // treat the exact end in the same way.
    QVERIFY(!all[0].activeAt(Noon + Hour) && all[1].activeAt(Noon + Hour));
    // An expired ban is no longer lifted: nothing to lift.
    QCOMPARE(Relay::liftBans(database, "Tom", QStringLiteral("bob"), Noon + 2 * Hour, &error), 0);
}

void TestRelayTeam::banCommandsOverTime()
{
    // Taken from the same function the commands use, so the test passes under whatever account
    // runs it.
    const QString by = Relay::Commands::operatorName();
    // The rig's clock is what the commands take as the current time. Moving it lets a ban of 36
    // hours run out without waiting.
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon, Qt::UTC);
    RelayRig::Output output =
        m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Tom"), QStringLiteral("--for"),
                    QStringLiteral("1d12h"), QStringLiteral("--reason"), QStringLiteral("wall hack")});
    QCOMPARE(output.err, QString());
    QCOMPARE(output.code, 0);
    // 1d12h is 36 hours, so from noon on 1 March the ban runs to midnight at the start of 3 March.
    QCOMPARE(output.out, QStringLiteral("banned Tom on every server, until 2026-03-03T00:00:00.000Z\n"));
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Ann")});
    QCOMPARE(output.out, QStringLiteral("banned Ann on every server, until removed\n"));

    // The state is left open because it changes as the clock moves. Filling both places with one
    // arg() call matters: a "%2" inside the operator's name is then left alone.
    const QString tom =
        QStringLiteral("Tom\t-\t2026-03-01T12:00:00.000Z\t%1\t2026-03-03T00:00:00.000Z\t%2\twall hack\n");
    const QString ann = QStringLiteral("Ann\t-\t2026-03-01T12:00:00.000Z\t%1\t-\tactive\t\n").arg(by);
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + 24 * Hour, Qt::UTC);
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list")});
    QCOMPARE(output.out, tom.arg(by, QStringLiteral("active")) + ann);

    // A day and a half on, Tom's has run out: gone from the list in force,
    // still in the whole list.
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + 36 * Hour, Qt::UTC);
    // Now equals the end of Tom's ban exactly, which counts as ended.
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list")});
    QCOMPARE(output.out, ann);
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list"), QStringLiteral("--all")});
    QCOMPARE(output.out, tom.arg(by, QStringLiteral("expired")) + ann);
    output =
        m_rig->run({QStringLiteral("ban"), QStringLiteral("list"), QStringLiteral("--all"), QStringLiteral("--json")});
    QCOMPARE(lines(output.out).size(), 2);
    // The whole object is compared, so an added, missing or renamed key fails the test. Values
    // that do not apply, such as who lifted the ban, must be there as null.
    QCOMPARE(jsonObject(lines(output.out).at(0)),
             (QJsonObject{{"name", "Tom"},
                          {"address", QJsonValue()},
                          {"reason", "wall hack"},
                          {"created_by", by},
                          {"created_at", "2026-03-01T12:00:00.000Z"},
                          {"expires_at", "2026-03-03T00:00:00.000Z"},
                          {"lifted_by", QJsonValue()},
                          {"lifted_at", QJsonValue()},
                          {"source", "relay"},
                          {"active", false}}));
}

// Lifting marks a ban and keeps its row. The test follows one name through ban, lift, failed
// second lift and new ban, with a ban of Ann beside it that must stay untouched.
void TestRelayTeam::liftsBansOnce()
{
    const QString by = Relay::Commands::operatorName();
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon, Qt::UTC);
    QCOMPARE(m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Tom")}).code, 0);
    QCOMPARE(m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Ann")}).code, 0);

    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + Hour, Qt::UTC);
    RelayRig::Output output = m_rig->run({QStringLiteral("ban"), QStringLiteral("remove"), QStringLiteral("Tom")});
    QCOMPARE(output.code, 0);
    QCOMPARE(output.out, QStringLiteral("removed 1 ban(s) of Tom\n"));
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("remove"), QStringLiteral("Tom")});
    // With nothing in force to lift the command fails, so a script can tell this from a removal
    // that took place.
    QCOMPARE(output.code, 1);
    QVERIFY2(output.err.contains(QStringLiteral("Tom has no ban in force")), qPrintable(output.err));

    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list")});
    QVERIFY2(output.out.startsWith(QStringLiteral("Ann\t")) && lines(output.out).size() == 1, qPrintable(output.out));
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list"), QStringLiteral("--all")});
    // The whole list still shows the ban, with the time and the operator of the lift.
    QVERIFY2(output.out.contains(QStringLiteral("\tremoved 2026-03-01T13:00:00.000Z by %1\t").arg(by)),
             qPrintable(output.out));

    // Banned again after the lift: a new ban, the old one kept as it was.
    QCOMPARE(m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Tom")}).code, 0);
    const auto connection = connect();
    QString error;
    const QList<Relay::Ban> all = Relay::allBans(connection->database(), &error);
    // In order of making: Tom's lifted ban, Ann's, and Tom's new one.
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].liftedAt, std::optional<qint64>(Noon + Hour));
    QCOMPARE(all[0].liftedBy, by);
    // The new ban was made at this same moment, as the clock has not moved since the lift. A ban
    // is in force from its first millisecond.
    QVERIFY(all[2].activeAt(Noon + Hour));
}

void TestRelayTeam::listsTheServersOwnBan()
{
    // As the running relay records an admin's "/ban Tom" on its way to the server.
    {
        // The record is written through the API in a block of its own, so the connection is closed
        // before the commands run.
        const auto connection = connect();
        QString error;
        QVERIFY(Relay::addBan(connection->database(),
                              {"Tom", {}, {}, QStringLiteral("alice"), Noon, std::nullopt, Relay::BanSource::Server},
                              &error));
    }
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + Minute, Qt::UTC);
    RelayRig::Output output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list")});
    // The list has to say that this ban also exists on the server, beyond the reach of a removal
    // in the relay.
    QVERIFY2(output.out.contains(QStringLiteral("active; the server's own ban: the protocol cannot lift it there")),
             qPrintable(output.out));
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(jsonObject(output.out.trimmed()).value(QStringLiteral("source")).toString(), QStringLiteral("server"));
    // The removal succeeds for the relay's own record, hence code 0, but the output must warn that
    // the server goes on banning.
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("remove"), QStringLiteral("Tom")});
    QCOMPARE(output.code, 0);
    QVERIFY2(output.out.contains(QStringLiteral("stays on the server: the protocol cannot lift it")),
             qPrintable(output.out));
}

void TestRelayTeam::bansTheLastAddresses()
{
    storeTwoServers();
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + 4 * Hour, Qt::UTC);
    RelayRig::Output output = m_rig->run({QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Tom"),
                                          QStringLiteral("--address"), QStringLiteral("--for"), QStringLiteral("2h")});
    QCOMPARE(output.err, QString());
    // The clock stands at 16:00, so two hours end at 18:00.
    QCOMPARE(output.out,
             QStringLiteral("banned Tom and whoever comes from 10.0.0.1, 10.0.0.2 on every server, "
                            "until 2026-03-01T18:00:00.000Z\n"));
    // The last address on each server, not the one Tom left behind (10.0.0.9).
    const auto connection = connect();
    QString error;
    const QList<Relay::Ban> active = Relay::activeBans(connection->database(), Noon + 5 * Hour, &error);
    QCOMPARE(active.size(), 2);
    QCOMPARE(active[0].address, QStringLiteral("10.0.0.1"));
    QCOMPARE(active[1].address, QStringLiteral("10.0.0.2"));
    QCOMPARE(active[1].name, QByteArray("Tom"));
    // At 18:00 both have ended together, as they share one end.
    QCOMPARE(Relay::activeBans(connection->database(), Noon + 6 * Hour, &error).size(), 0);

    // Lifting the name lifts what was banned with it.
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + 5 * Hour, Qt::UTC);
    output = m_rig->run({QStringLiteral("ban"), QStringLiteral("remove"), QStringLiteral("Tom")});
    // Lifted at 17:00, while both were still running. After 18:00 there would be nothing left to
    // remove.
    QCOMPARE(output.out, QStringLiteral("removed 2 ban(s) of Tom\n"));

    output = m_rig->run(
        {QStringLiteral("ban"), QStringLiteral("add"), QStringLiteral("Ghost"), QStringLiteral("--address")});
    // Asking for an address ban of a player without any address fails as a whole; no ban of the
    // bare name is made in its place.
    QCOMPARE(output.code, 1);
    QVERIFY2(output.err.contains(QStringLiteral("Ghost was never seen from an address")), qPrintable(output.err));
    // Still the two lifted bans of Tom. The connection opened earlier reads the store afresh on
    // each call, so it would see a ban made by the command.
    QCOMPARE(Relay::allBans(connection->database(), &error).size(), 2);
}

// Brings all kinds of records about one name together: sightings from two servers, shared
// addresses, kicks, a ban, a note and a watch. The same record is checked as JSON and then as
// text, so both forms must change together.
void TestRelayTeam::showsAPlayerAcrossServers()
{
    storeTwoServers();
    {
        const auto connection = connect();
        QString error;
        // Runs from 15:00 to 16:00, and the clock is set to 18:00 below, so it must show as ended.
        QVERIFY(Relay::addBan(
            connection->database(),
            {"Tom", {}, QStringLiteral("aimbot"), QStringLiteral("bob"), Noon + 3 * Hour, Noon + 4 * Hour}, &error));
        QVERIFY(Relay::addNote(connection->database(),
                               {0, "Tom", QStringLiteral("says sorry"), QStringLiteral("alice"), Noon + 5 * Hour},
                               &error));
        QVERIFY(Relay::watchPlayer(connection->database(),
                                   {"Tom", QStringLiteral("ban dodger?"), QStringLiteral("alice"), Noon + 5 * Hour},
                                   &error));
    }
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + 6 * Hour, Qt::UTC);
    RelayRig::Output output =
        m_rig->run({QStringLiteral("player"), QStringLiteral("show"), QStringLiteral("Tom"), QStringLiteral("--json")});
    QCOMPARE(output.err, QString());
    QCOMPARE(output.code, 0);
    const QJsonObject record = jsonObject(output.out);
    QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("Tom"));
    // The total over both servers, 2 + 1.
    QCOMPARE(record.value(QStringLiteral("times_seen")).toInt(), 3);
    QCOMPARE(record.value(QStringLiteral("servers")).toArray(),
             (QJsonArray{QJsonObject{{"server", "eu-1"},
                                     {"first_seen", at(Noon)},
                                     {"last_seen", at(Noon + Hour)},
                                     {"last_address", "10.0.0.1"},
                                     {"times_seen", 2}},
                         QJsonObject{{"server", "us-1"},
                                     {"first_seen", at(Noon + 2 * Hour)},
                                     {"last_seen", at(Noon + 2 * Hour)},
                                     {"last_address", "10.0.0.2"},
                                     {"times_seen", 1}}}));
    QCOMPARE(record.value(QStringLiteral("addresses")).toArray().size(), 3);
    // Tommy shares 10.0.0.2 with Tom; Ann shares nothing.
    QCOMPARE(record.value(QStringLiteral("other_names")).toArray(),
             (QJsonArray{QJsonObject{{"name", "Tommy"}, {"address", "10.0.0.2"}, {"last_seen", at(Noon + 3 * Hour)}}}));
    // "/kick Tommy" is not Tom's.
    QCOMPARE(record.value(QStringLiteral("kicks")).toArray(),
             (QJsonArray{QJsonObject{{"server", "eu-1"}, {"time", at(Noon + Hour + 1)}, {"by", "alice"}},
                         QJsonObject{{"server", "us-1"}, {"time", at(Noon + 3 * Hour + 1)}, {"by", "ban:bob"}}}));
    const QJsonArray bans = record.value(QStringLiteral("bans")).toArray();
    // Ended bans belong to the record too; they are told apart by "active".
    QCOMPARE(bans.size(), 1);
    QCOMPARE(bans[0].toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("aimbot"));
    QCOMPARE(bans[0].toObject().value(QStringLiteral("active")).toBool(), false);
    QCOMPARE(record.value(QStringLiteral("notes")).toArray(),
             (QJsonArray{QJsonObject{{"time", at(Noon + 5 * Hour)}, {"by", "alice"}, {"text", "says sorry"}}}));
    QCOMPARE(record.value(QStringLiteral("watch")).toObject(),
             (QJsonObject{{"reason", "ban dodger?"}, {"by", "alice"}, {"since", at(Noon + 5 * Hour)}}));

    output = m_rig->run({QStringLiteral("player"), QStringLiteral("show"), QStringLiteral("Tom")});
    // The full text is compared, which also fixes the order of the sections and, within them, the
    // order by time.
    QCOMPARE(output.out,
             QStringLiteral("Tom, seen 3 times\n"
                            "  on eu-1: first 2026-03-01T12:00:00.000Z, last 2026-03-01T13:00:00.000Z "
                            "from 10.0.0.1, 2 times\n"
                            "  on us-1: first 2026-03-01T14:00:00.000Z, last 2026-03-01T14:00:00.000Z "
                            "from 10.0.0.2, 1 times\n"
                            "addresses:\n"
                            "  10.0.0.9: first 2026-03-01T12:00:00.000Z, last 2026-03-01T12:00:00.000Z\n"
                            "  10.0.0.1: first 2026-03-01T13:00:00.000Z, last 2026-03-01T13:00:00.000Z\n"
                            "  10.0.0.2: first 2026-03-01T14:00:00.000Z, last 2026-03-01T14:00:00.000Z\n"
                            "other names from those addresses:\n"
                            "  Tommy from 10.0.0.2, last 2026-03-01T15:00:00.000Z\n"
                            "kicks:\n"
                            "  2026-03-01T13:00:00.001Z on eu-1 by alice\n"
                            "  2026-03-01T15:00:00.001Z on us-1 by ban:bob\n"
                            "bans:\n"
                            "  2026-03-01T15:00:00.000Z by bob, until 2026-03-01T16:00:00.000Z, "
                            "expired: aimbot\n"
                            "notes:\n"
                            "  2026-03-01T17:00:00.000Z by alice: says sorry\n"
                            "watched since 2026-03-01T17:00:00.000Z by alice: ban dodger?\n"));

    // Ann: seen, nothing else.
    output =
        m_rig->run({QStringLiteral("player"), QStringLiteral("show"), QStringLiteral("Ann"), QStringLiteral("--json")});
    QCOMPARE(jsonObject(output.out).value(QStringLiteral("other_names")).toArray(), QJsonArray());
    // value() gives Undefined for a missing key, which is not equal to this null. So the key must
    // be present even for a player nobody watches.
    QCOMPARE(jsonObject(output.out).value(QStringLiteral("watch")), QJsonValue());
}

void TestRelayTeam::notesAndWatches()
{
    const QString by = Relay::Commands::operatorName();
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon, Qt::UTC);
    // The rest of the line is the note; a name never seen may be noted and watched.
    RelayRig::Output output = m_rig->run({QStringLiteral("player"), QStringLiteral("note"), QStringLiteral("Big Tom"),
                                          QStringLiteral("asked"), QStringLiteral("for a second chance")});
    QCOMPARE(output.err, QString());
    QCOMPARE(output.code, 0);
    m_rig->now = QDateTime::fromMSecsSinceEpoch(Noon + Hour, Qt::UTC);
    // A second note is added beside the first, unlike a second watch, which replaces the one
    // before.
    QCOMPARE(m_rig
                 ->run({QStringLiteral("player"), QStringLiteral("note"), QStringLiteral("Big Tom"),
                        QStringLiteral("got it")})
                 .code,
             0);
    // No reason is given here; it is optional for a watch.
    QCOMPARE(m_rig->run({QStringLiteral("player"), QStringLiteral("watch"), QStringLiteral("Big Tom")}).code, 0);
    // Watched again: the newer reason holds.
    QCOMPARE(m_rig
                 ->run({QStringLiteral("player"), QStringLiteral("watch"), QStringLiteral("Big Tom"),
                        QStringLiteral("--reason"), QStringLiteral("spawn camping")})
                 .code,
             0);

    const auto connection = connect();
    QString error;
    const QList<Relay::Watch> watched = Relay::watches(connection->database(), &error);
    // Two watch commands for one name leave a single entry.
    QCOMPARE(watched.size(), 1);
    QCOMPARE(watched[0].name, QByteArray("Big Tom"));
    QCOMPARE(watched[0].reason, QStringLiteral("spawn camping"));
    QCOMPARE(watched[0].by, by);
    // Both watch commands ran at 13:00, so the time is the same whichever of them set it.
    QCOMPARE(watched[0].at, Noon + Hour);

    // A record exists although the name was never seen on a server: having notes or a watch is
    // enough.
    const std::optional<Relay::PlayerRecordFile> record =
        Relay::playerRecord(connection->database(), "Big Tom", &error);
    QVERIFY2(record, qPrintable(error));
    QCOMPARE(record->notes.size(), 2);
    // The arguments after the name are joined by single spaces, so the text need not be quoted on
    // the command line.
    QCOMPARE(record->notes[0].text, QStringLiteral("asked for a second chance"));
    QCOMPARE(record->notes[0].at, Noon);
    QCOMPARE(record->notes[1].text, QStringLiteral("got it"));
    // Notes and watches make no sightings, so no server may appear.
    QCOMPARE(record->servers.size(), 0);

    output = m_rig->run({QStringLiteral("player"), QStringLiteral("unwatch"), QStringLiteral("Big Tom")});
    QCOMPARE(output.code, 0);
    QCOMPARE(Relay::watches(connection->database(), &error).size(), 0);
    output = m_rig->run({QStringLiteral("player"), QStringLiteral("unwatch"), QStringLiteral("Big Tom")});
    // Like lifting a ban, ending a watch twice is reported as a failure the second time.
    QCOMPARE(output.code, 1);
    QVERIFY2(output.err.contains(QStringLiteral("Big Tom is not watched")), qPrintable(output.err));
    // The notes stay.
    QCOMPARE(Relay::playerRecord(connection->database(), "Big Tom", &error)->notes.size(), 2);
}

void TestRelayTeam::badInput_data()
{
    // Each row holds the arguments, the exit code and a part of the error text. Code 2 stands for
    // a command used wrongly, such as bad or missing arguments, and code 1 for a proper one that
    // finds nothing to act on, such as a player never seen.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    const QString ban = QStringLiteral("ban");
    const QString player = QStringLiteral("player");
    QTest::newRow("ban add, no name") << QStringList{ban, "add"} << 2 << "usage: vantor-admin-relay ban add";
    QTest::newRow("ban add, two names") << QStringList{ban, "add", "Tom", "Ann"} << 2 << "usage:";
    QTest::newRow("ban add, empty name") << QStringList{ban, "add", ""} << 2 << "an empty player name";
    // Spaces alone count as an empty name.
    QTest::newRow("ban add, blank name") << QStringList{ban, "add", "  "} << 2 << "an empty player name";
    // 25 characters, one more than is allowed, to test right at the limit.
    QTest::newRow("ban add, a name longer than the server's")
        << QStringList{ban, "add", QString(25, u'x')} << 2 << "longer than a player name can be (24 characters)";
    QTest::newRow("ban add, a name no server has")
        << QStringList{ban, "add", "\u65E5\u672C"} << 2 << "holds characters that no player name has";
    QTest::newRow("ban add --for, no unit")
        << QStringList{ban, "add", "Tom", "--for", "7"} << 2 << "--for: '7' is no duration";
    QTest::newRow("ban add --for, seconds")
        << QStringList{ban, "add", "Tom", "--for", "30s"} << 2 << "--for: '30s' is no duration";
    QTest::newRow("ban add --for, zero") << QStringList{ban, "add", "Tom", "--for", "0m"} << 2
                                         << "--for: '0m' is no duration";
    // 600 weeks are 4200 days, about eleven and a half years. The form is right, so it is the
    // range that is refused.
    QTest::newRow("ban add --for, past ten years")
        << QStringList{ban, "add", "Tom", "--for", "600w"} << 2 << "--for: '600w' is no duration";
    QTest::newRow("ban add --address, never seen")
        << QStringList{ban, "add", "Tom", "--address"} << 1 << "Tom was never seen from an address";
    QTest::newRow("ban remove, no ban") << QStringList{ban, "remove", "Tom"} << 1 << "Tom has no ban in force";
    // --address is a valid option of "ban add", so this shows that options are checked for each
    // command and not for the program as a whole.
    QTest::newRow("ban list, an option of another command")
        << QStringList{ban, "list", "--address"} << 2 << "Unknown option 'address'";
    QTest::newRow("ban list, an argument") << QStringList{ban, "list", "Tom"} << 2 << "usage:";
    // The expected text stops before the closing quote, so it matches whatever the message says
    // after the word.
    QTest::newRow("ban alone") << QStringList{ban} << 2 << "no command 'ban";
    QTest::newRow("player show, unknown")
        << QStringList{player, "show", "Nobody"} << 1 << "no player Nobody: never seen on any server";
    QTest::newRow("player show, empty name") << QStringList{player, "show", ""} << 2 << "an empty player name";
    QTest::newRow("player note, no text") << QStringList{player, "note", "Tom"} << 2 << "usage:";
    // The text is present but blank, so it gets an error of its own instead of the usage line
    // given when it is left out.
    QTest::newRow("player note, blank text") << QStringList{player, "note", "Tom", " "} << 2 << "an empty note";
    QTest::newRow("player watch, empty name") << QStringList{player, "watch", ""} << 2 << "an empty player name";
    QTest::newRow("player unwatch, not watched") << QStringList{player, "unwatch", "Tom"} << 1 << "Tom is not watched";
    // The two options contradict each other, and the command refuses them instead of letting one
    // win.
    QTest::newRow("log, one server and all")
        << QStringList{"log", "--server", "us-1", "--all-servers"} << 2 << "give --server NAME or --all-servers";
}

void TestRelayTeam::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, err);
    // Makes the store first, so that a command fails for its arguments and not for want of a
    // database. The connection is temporary and closed again at the end of the statement.
    QVERIFY(connect()->isOpen());
    const RelayRig::Output output = m_rig->run(arguments);
    // The text is checked before the code, so a wrong failure shows its message rather than just a
    // number.
    QVERIFY2(output.err.contains(err), qPrintable(output.err));
    QVERIFY2(output.err.startsWith(QStringLiteral("vantor-admin-relay: ")), qPrintable(output.err));
    QCOMPARE(output.code, code);
    // Errors go to the error stream alone; a script reading the output must get nothing.
    QCOMPARE(output.out, QString());
    // Nothing was made.
    QString error;
    QCOMPARE(Relay::allBans(connect()->database(), &error).size(), 0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRelayTeam)
#include "tst_relay_team.moc"
