// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's store on real databases, SQLite and PostgreSQL, through the
// same code: migrations, the batching writer through an outage and an
// overflow, pruning, the search index, and the log, players and audit
// commands on known rows.
#include "relay/PlayerPresence.h"
#include "relay/SearchIndex.h"
#include "relay/Store.h"
#include "relay/StoreWriter.h"
#include "support/RelayRig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

#include <cstdio>

using TestSupport::RelayRig;

namespace {

// Both busy time-outs (SQLite's 5 s) and a PostgreSQL restart fit well within this.
constexpr int OutageTimeoutMs = 60000;
// The flush interval of the writers made here. The waits written as multiples of it (3 and 5
// times) give a writer several turns to do something wrong before the test looks.
constexpr int FastFlushMs = 100;
constexpr qint64 Hour = 60 * 60 * 1000;

// 2026-03-01T12:00:00Z, the known rows' reference time.
const qint64 Noon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// Counts through the caller's open connection. The table name is pasted into the statement, since
// SQL can't bind an identifier, so callers pass fixed names. A failed query gives -1, which equals
// no expected count, so a missing table can't pass for an empty one.
qint64 countRows(QSqlDatabase database, const QString &table)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// The starting point for the writers in these tests; a caller changes its own copy, for example
// the search index or the days to keep. The server name set here is the "eu-1" that the expected
// output and the pruning query look for.
Relay::StoreWriter::Options fastOptions()
{
    Relay::StoreWriter::Options options;
    options.flushIntervalMs = FastFlushMs;
    options.serverName = QLatin1String(RelayRig::ServerName);
    return options;
}

}  // namespace

// Each test function runs once per backend row, and again for each row of its own data. init() and
// cleanup() run around each of these runs, so a test starts with a rig of its own and may break or
// alter the database freely.
class TestRelayStore final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();
    void cleanup();

    void migratesAnEmptyDatabase();
    void refusesANewerSchema();
    void writesInBatches();
    void keepsRowsThroughAnOutage();
    void countsWhatAFullBufferLoses();
    void keepsTextWithNul();
    void setsAsideARowTheDatabaseRefuses();
    void prunesOldRows_data();
    void prunesOldRows();
    void boundsTheBufferInBytes();
    void writesADeletedFileBack_data();
    void writesADeletedFileBack();
    void savesAReplacedFile_data();
    void savesAReplacedFile();
    void countsPlayerVisits();
    void logCommand_data();
    void logCommand();
    void grepThroughTheSearchIndex_data();
    void grepThroughTheSearchIndex();
    void searchIndexForAnOlderStore();
    void logAsJsonLines();
    void playersCommand();
    void auditCommand();

private:
    // Writes rows through a writer and waits until they are committed.
    void store(const QList<Relay::StoreRow> &rows, bool searchIndex = true);
    // Makes or drops the store's search index, as a writer does when it opens the store.
    void setSearchIndex(bool wanted);

    // Owns the current run's database. It is held by pointer so that init() can build a new one
    // and cleanup() can end it; between runs it is null.
    std::unique_ptr<RelayRig> m_rig;
};

void TestRelayStore::initTestCase()
{
    // Times print in local time; the expected texts are written for UTC.
    qputenv("TZ", "UTC");
}

// Data for the whole test case: Qt Test crosses these backend rows with each function's own rows.
// The function fetches only its own columns, and the rig works out the current backend for itself.
void TestRelayStore::initTestCase_data()
{
    RelayRig::addBackendRows();
}

// A backend can be missing in two ways. One that the rig marks as skipped skips the run, with the
// rig's reason; any other non-empty reason fails it, so a broken set-up doesn't pass as a skip.
void TestRelayStore::init()
{
    m_rig = RelayRig::forCurrentBackend();
    if (m_rig->skipped())
        QSKIP(qPrintable(m_rig->unavailable()));
    QVERIFY2(m_rig->unavailable().isEmpty(), qPrintable(m_rig->unavailable()));
}

// Runs after failed tests too. The writers and connections are locals of the test function, so
// they are gone by the time the rig is destroyed.
void TestRelayStore::cleanup()
{
    m_rig.reset();
}

// The count waited for belongs to this one writer and starts from zero, so the helper can be
// called again on a store that already holds rows. A time-out marks the test as failed but returns
// only from this helper: the calling test goes on.
void TestRelayStore::store(const QList<Relay::StoreRow> &rows, bool searchIndex)
{
    Relay::StoreWriter::Options options = fastOptions();
    options.searchIndex = searchIndex;
    Relay::StoreWriter writer(m_rig->url(), options);
    writer.start();
    writer.add(rows);
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(rows.size()), OutageTimeoutMs);
}

// No rows are needed, because opening the store is what makes or drops the index. That happens on
// the writer's side after start(), so the result is polled through a second connection while the
// writer is still alive. If the store is already in the wanted state, the wait ends at once.
void TestRelayStore::setSearchIndex(bool wanted)
{
    Relay::StoreWriter::Options options = fastOptions();
    options.searchIndex = wanted;
    Relay::StoreWriter writer(m_rig->url(), options);
    writer.start();
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("index"));
    QTRY_COMPARE_WITH_TIMEOUT(Relay::hasSearchIndex(connection.database()), wanted, OutageTimeoutMs);
}

void TestRelayStore::migratesAnEmptyDatabase()
{
    // The first pass creates the schema, the second finds it made. Both must end with the same
    // tables and a single version row, so a migration that ran twice or added its row again would
    // show in the second pass.
    for (int opening = 1; opening <= 2; ++opening) {
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("migrate"));
        QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
        // The handle and the query are declared after the connection, and so are destroyed before
        // it. Qt expects no handle or query to be left on a connection when that connection is
        // removed.
        QSqlDatabase database = connection.database();
        QStringList tables = database.tables();
        // The driver promises no order, so the names are sorted before they are compared with the
        // sorted list. The comparison is exact: a new migration that adds a table must add its
        // name here as well.
        tables.sort();
        QCOMPARE(
            tables,
            (QStringList{"admin_lines", "audit_events", "bans", "player_addresses", "player_notes", "player_sightings",
                         "recovery_codes", "schema_version", "server_lines", "users", "watches"}));
        QSqlQuery query(database);
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), Relay::SchemaVersion);
        QVERIFY2(!query.next(), "one version row, however often it is opened");
    }
}

void TestRelayStore::refusesANewerSchema()
{
    {
        // The block closes this connection before the next one opens under the same name. It
        // leaves behind a store whose version is one above what the program knows.
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("future"));
        QVERIFY(connection.isOpen());
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(Relay::SchemaVersion + 1)));
    }
    // Opening must fail with a reason rather than go on with a schema it doesn't know. The text is
    // checked as well, so that a failure for some other cause doesn't pass.
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("future"));
    QVERIFY(!connection.isOpen());
    QVERIFY2(connection.error().contains(QStringLiteral("newer than this program's")), qPrintable(connection.error()));
}

void TestRelayStore::writesInBatches()
{
    constexpr int Lines = 3000;
    QList<Relay::StoreRow> rows;
    for (int i = 0; i < Lines; ++i)
        rows.append(Relay::ServerLine{Noon + i, QByteArray("line ") + QByteArray::number(i)});

    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    // Added before the thread runs: the first flush finds them all, and
    // commits them as one transaction (the count goes from 0 to all at once).
    writer.add(rows);
    // The writer has not been started, so nothing can have left the buffer and the count is exact.
    QCOMPARE(writer.stats().waiting, Lines);
    writer.start();
    // Keeps the first count that is not zero, not the last. Had the rows gone out in several
    // transactions, the poll could stop at a part of them, say 1000, and the comparison with 3000
    // would fail; waiting for 3000 itself would hide that.
    quint64 written = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            written = writer.stats().written;
            return written != 0;
        },
        OutageTimeoutMs));
    QCOMPARE(written, quint64(Lines));
    QCOMPARE(writer.stats().waiting, 0);

    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
    QSqlQuery query(connection.database());
    // Ordered by id, not by time, so this checks the order of insertion: row i must carry both
    // time Noon + i and text "line i". The check after the loop that no row follows rules out
    // duplicates.
    QVERIFY(query.exec(QStringLiteral("SELECT at, line FROM server_lines ORDER BY id")));
    for (int i = 0; i < Lines; ++i) {
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), Noon + i);
        QCOMPARE(query.value(1).toByteArray(), QByteArray("line ") + QByteArray::number(i));
    }
    QVERIFY(!query.next());
}

void TestRelayStore::keepsRowsThroughAnOutage()
{
    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    // Both spies are attached before start(), so a signal sent as soon as the writer runs is
    // recorded too.
    QSignalSpy down(&writer, &Relay::StoreWriter::databaseDown);
    QSignalSpy up(&writer, &Relay::StoreWriter::databaseUp);
    writer.start();
    writer.add(Relay::ServerLine{Noon, "before"});
    // Waiting for the first row puts the outage in the middle of a working session: the writer has
    // opened the store and committed to it before the database is taken away.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(1), OutageTimeoutMs);

    QString error = m_rig->takeDatabaseAway();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Every byte value, and a line for each kind of row, while it is away.
    QByteArray allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.append(char(b));
    writer.add(QList<Relay::StoreRow>{
        Relay::ServerLine{Noon + 1, allBytes},
        Relay::AdminLine{Noon + 2, QStringLiteral("alice"), "/kick Tom"},
        Relay::AuditEntry{Noon + 3, Relay::AuditEvent::Denied, QStringLiteral("bob"), QStringLiteral("10.0.0.2"),
                          QStringLiteral("SHUTDOWN")},
        Relay::PlayerSighting{Noon + 4, "Big Tom", QStringLiteral("192.168.0.12"), true},
    });
    QVERIFY(down.wait(OutageTimeoutMs));
    QCOMPARE(writer.stats().databaseUp, false);
    // The four rows of the failed flush still count as waiting. They leave the buffer only when a
    // transaction holding them has been committed.
    QCOMPARE(writer.stats().waiting, 4);
    // Reported once per outage, however many flushes fail.
    for (int i = 0; i < 3; ++i)
        writer.add(Relay::ServerLine{Noon + 10 + i, "during"});
    // Long enough for about three more flush attempts with the three new rows waiting.
    QTest::qWait(3 * FastFlushMs);
    QCOMPARE(down.count(), 1);

    error = m_rig->bringDatabaseBack();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // wait() sees only signals that arrive after it is called. The writer may have reconnected
    // while the database was being brought back, so a signal already recorded is accepted first.
    QVERIFY(up.count() == 1 || up.wait(OutageTimeoutMs));
    // One row from before the outage, four of different kinds and three "during" it: 1 + 4 + 3 =
    // 8. A row lost leaves the count below 8, and a row written twice would show in the table
    // counts below.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(8), OutageTimeoutMs);
    QCOMPARE(writer.stats().lost, quint64(0));
    QCOMPARE(writer.stats().databaseUp, true);

    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
    QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
    QSqlDatabase database = connection.database();
    // Five server lines: "before", the one with all byte values, and three "during". The single
    // sighting fills two tables, player_sightings and player_addresses, yet counts as one written
    // row.
    QCOMPARE(countRows(database, QStringLiteral("server_lines")), 5);
    QCOMPARE(countRows(database, QStringLiteral("admin_lines")), 1);
    QCOMPARE(countRows(database, QStringLiteral("audit_events")), 1);
    QCOMPARE(countRows(database, QStringLiteral("player_sightings")), 1);
    QCOMPARE(countRows(database, QStringLiteral("player_addresses")), 1);
    QSqlQuery query(database);
    QVERIFY(query.exec(QStringLiteral("SELECT line FROM server_lines WHERE at = %1").arg(Noon + 1)));
    QVERIFY(query.next());
    // All 256 values must come back unchanged, among them NUL and bytes that are not valid UTF-8.
    // That holds only if the line is stored as bytes and is not converted as text on the way in or
    // out.
    QCOMPARE(query.value(0).toByteArray(), allBytes);
}

void TestRelayStore::countsWhatAFullBufferLoses()
{
    {
        // The store exists; then it goes away before the writer starts.
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("create"));
        QVERIFY(connection.isOpen());
    }
    // With the database gone, the writer can't empty its buffer while the rows are being added.
    // The counts of lost and waiting rows below are therefore exact, however the two threads take
    // turns.
    QString error = m_rig->takeDatabaseAway();
    QVERIFY2(error.isEmpty(), qPrintable(error));

    Relay::StoreWriter::Options options = fastOptions();
    // Room in bytes for ten lines of 1000 bytes and what each row costs
    // beside them, not for eleven.
    options.capacityBytes = 10 * (1000 + 150);
    Relay::StoreWriter writer(m_rig->url(), options);
    QSignalSpy down(&writer, &Relay::StoreWriter::databaseDown);
    writer.start();
    for (int i = 0; i < 25; ++i)
        writer.add(Relay::ServerLine{Noon + i, QByteArray::number(i).leftJustified(1000, '.')});
    // Ten rows must fit in 11500 bytes and eleven must not, so a 1000-byte line may be charged
    // from 1046 to 1150 bytes in all. Of 25 rows 10 stay and 15 are refused; add() counts them at
    // once, without a flush in between.
    QCOMPARE(writer.stats().lost, quint64(15));
    QCOMPARE(writer.stats().waiting, 10);
    QVERIFY(down.wait(OutageTimeoutMs));

    error = m_rig->bringDatabaseBack();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(10), OutageTimeoutMs);
    // Only rows refused at the full buffer are lost. The ten that were held through the outage are
    // written and leave this count as it was.
    QCOMPARE(writer.stats().lost, quint64(15));

    // The oldest rows were kept: the buffer refuses new ones rather than
    // rewriting what it holds.
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
    QSqlQuery query(connection.database());
    QVERIFY(query.exec(QStringLiteral("SELECT MIN(at), MAX(at) FROM server_lines")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toLongLong(), Noon);
    // The ten rows kept are numbers 0 to 9, so their times run from Noon to Noon + 9. A buffer
    // that dropped its oldest rows instead would show Noon + 15 to Noon + 24.
    QCOMPARE(query.value(1).toLongLong(), Noon + 9);
}

void TestRelayStore::keepsTextWithNul()
{
    // A denied line may hold any byte, NUL too, which PostgreSQL takes in
    // no text column: it is kept as the console shows it, and the rows
    // around it are written.
    QString withNul = QStringLiteral("/say a");
    withNul.append(QChar(0)).append(u'b');
    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    // The byte arrays are given their length, 3, since a plain C string would end at the NUL. All
    // three rows are added before the writer starts, so they share a batch, and a refusal of the
    // middle one would touch its neighbours.
    writer.add(QList<Relay::StoreRow>{
        Relay::ServerLine{Noon, QByteArray("a\0b", 3)},
        Relay::AuditEntry{Noon + 1, Relay::AuditEvent::Denied, QStringLiteral("bob"), {}, withNul},
        Relay::AdminLine{Noon + 2, QStringLiteral("bob"), QByteArray("c\0d", 3)},
    });
    writer.start();
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(3), OutageTimeoutMs);
    QCOMPARE(writer.stats().rejected, quint64(0));

    const RelayRig::Output audit = m_rig->run({QStringLiteral("audit")});
    // The denied text comes out with U+2400, the visible symbol for NUL, in place of the character
    // itself. The two tabs in a row are the empty address field: columns stay in place when a
    // value is missing.
    QCOMPARE(audit.out, QStringLiteral("2026-03-01T12:00:00.001Z\tdenied\tbob\t\t/say a\u2400b\n"));
    // Lines are bytes: their NUL comes back as it went in.
    const RelayRig::Output log = m_rig->run({QStringLiteral("log"), QStringLiteral("--json")});
    // One escaped NUL from the server line and one from the admin line. The JSON output gives the
    // real character, where text output would show the symbol.
    QCOMPARE(log.out.count(QStringLiteral("\\u0000")), 2);
}

void TestRelayStore::setsAsideARowTheDatabaseRefuses()
{
    // A trigger refuses one line as a constraint would: that row is set
    // aside and counted, the rest of its batch and the later ones written.
    {
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("trigger"));
        QVERIFY(connection.isOpen());
        QSqlQuery query(connection.database());
        // Both triggers pick out the row by its time, 0, which no other row here has. The
        // PostgreSQL one raises check_violation, so the error looks like a broken constraint, a
        // fault of the row and not of the connection. It also takes two statements, as the
        // function must exist before the trigger that names it.
        const QStringList statements = m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite
            ? QStringList{"CREATE TRIGGER refuse BEFORE INSERT ON server_lines WHEN NEW.at = 0 "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"}
            : QStringList{"CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.at = 0 THEN "
                          "RAISE EXCEPTION 'refused' USING ERRCODE = 'check_violation'; END IF; RETURN NEW; END "
                          "$$ LANGUAGE plpgsql",
                          "CREATE TRIGGER refuse BEFORE INSERT ON server_lines FOR EACH ROW EXECUTE FUNCTION refuse()"};
        for (const QString &statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
    }
    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    QSignalSpy down(&writer, &Relay::StoreWriter::databaseDown);
    writer.add(QList<Relay::StoreRow>{Relay::ServerLine{Noon, "first"}, Relay::ServerLine{0, "refused"},
                                      Relay::ServerLine{Noon + 1, "last"}});
    writer.start();
    // Waits for the buffer to empty rather than for a written count, because the refused row never
    // counts as written: of three rows two are written and one is rejected, which leaves none
    // waiting.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().waiting, 0, OutageTimeoutMs);
    QCOMPARE(writer.stats().written, quint64(2));
    QCOMPARE(writer.stats().rejected, quint64(1));
    writer.add(Relay::ServerLine{Noon + 2, "later"});
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(3), OutageTimeoutMs);
    // A refused row is no outage. If it were reported as one, or put back in the buffer, the
    // writer would try the same batch again and again and "later" would not get through.
    QCOMPARE(down.count(), 0);

    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
    QCOMPARE(countRows(connection.database(), QStringLiteral("server_lines")), 3);
}

void TestRelayStore::prunesOldRows_data()
{
    QTest::addColumn<int>("oldRows");
    QTest::addColumn<int>("batchRows");
    // One batch takes them all; or many, the last one exactly full.
    QTest::newRow("one batch") << 1 << 2000;
    // Twelve old rows in batches of three make four full batches for each kind of row. No short
    // batch marks the end, so pruning must also cope with finding nothing left after a full one.
    QTest::newRow("many batches") << 12 << 3;
}

void TestRelayStore::prunesOldRows()
{
    QFETCH(int, oldRows);
    QFETCH(int, batchRows);
    // Real time instead of Noon, because the writer measures age against the clock. With two days
    // to keep, rows three days old must go and rows an hour old must stay, far enough from the
    // limit that a slow run changes nothing.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 old = now - 3 * 24 * Hour;
    const qint64 recent = now - Hour;
    QList<Relay::StoreRow> rows;
    // Each pass adds one row of each of the four kinds. The players' names differ ("gone 0", "gone
    // 1" and so on), so each of them has an address entry of its own, although the address is the
    // same.
    for (int i = 0; i < oldRows; ++i) {
        rows += {Relay::ServerLine{old + i, "old"}, Relay::AdminLine{old + i, QStringLiteral("a"), "old"},
                 Relay::AuditEntry{old + i, Relay::AuditEvent::Login, QStringLiteral("a"), {}, {}},
                 Relay::PlayerSighting{old + i, "gone " + QByteArray::number(i), QStringLiteral("10.0.0.1"), true}};
    }
    rows += {Relay::ServerLine{recent, "recent"}, Relay::AdminLine{recent, QStringLiteral("a"), "recent"},
             Relay::AuditEntry{recent, Relay::AuditEvent::Login, QStringLiteral("a"), {}, {}},
             Relay::PlayerSighting{recent, "here", QStringLiteral("10.0.0.2"), true}};
    store(rows);
    // Another server's rows are its relay's to prune.
    {
        // These rows are just as old, but belong to "us-1" in the same database. The writer that
        // prunes below runs as "eu-1" and must leave them alone.
        Relay::StoreWriter::Options other = fastOptions();
        other.serverName = QStringLiteral("us-1");
        Relay::StoreWriter writer(m_rig->url(), other);
        writer.add(
            QList<Relay::StoreRow>{Relay::ServerLine{old, "elsewhere"}, Relay::PlayerSighting{old, "far", {}, true}});
        writer.start();
        QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(2), OutageTimeoutMs);
    }

    // A writer prunes when it starts, then daily, a batch per transaction.
    Relay::StoreWriter::Options options = fastOptions();
    options.keepDays = 2;
    options.pruneBatchRows = batchRows;
    Relay::StoreWriter writer(m_rig->url(), options);
    writer.start();
    writer.add(Relay::ServerLine{now, "new"});
    // The new row shows that pruning doesn't keep rows from being written. The total pruned is
    // then four rows and one address entry for each old pass: 5 for one pass, 4 * 12 + 12 = 60 for
    // twelve.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(1), OutageTimeoutMs);
    // Each old sighting, and the address its name came from once.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().pruned, quint64(4 * oldRows + oldRows), OutageTimeoutMs);

    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
    QSqlDatabase database = connection.database();
    // What stays: three server lines ("recent", "new" and "elsewhere" of us-1), two sightings
    // ("here" and "far") but only one address, since "far" was seen without one.
    QCOMPARE(countRows(database, QStringLiteral("server_lines")), 3);
    QCOMPARE(countRows(database, QStringLiteral("admin_lines")), 1);
    QCOMPARE(countRows(database, QStringLiteral("audit_events")), 1);
    QCOMPARE(countRows(database, QStringLiteral("player_sightings")), 2);
    QCOMPARE(countRows(database, QStringLiteral("player_addresses")), 1);
    QSqlQuery query(database);
    // Limited to eu-1, because the line left for us-1 is older and would otherwise be the minimum.
    QVERIFY(query.exec(QStringLiteral("SELECT MIN(at) FROM server_lines WHERE server = 'eu-1'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toLongLong(), recent);

    // The search index lost the pruned lines with them.
    QVERIFY(Relay::hasSearchIndex(database));
    const RelayRig::Output output =
        m_rig->run({QStringLiteral("log"), QStringLiteral("--grep"), QStringLiteral("old|new|recent")});
    // "recent" as a server line, "recent" as an admin line, and "new". The text "elsewhere"
    // matches none of the alternatives.
    QCOMPARE(output.out.count(u'\n'), 3);
    QCOMPARE(m_rig->run({QStringLiteral("log"), QStringLiteral("--grep"), QStringLiteral("old")}).out, QString());
    // Asks the index itself as well: an entry left behind for a deleted line need not show in the
    // command's output. The INSERT adds no row; it is how SQLite's full-text search is told to
    // check itself, and it fails if the index is damaged.
    if (m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite) {
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM server_lines_search WHERE server_lines_search MATCH "
                                          "'\"old\"'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), 0);
        QVERIFY2(query.exec(QStringLiteral("INSERT INTO server_lines_search (server_lines_search) "
                                           "VALUES ('integrity-check')")),
                 qPrintable(query.lastError().text()));
    }
}

void TestRelayStore::boundsTheBufferInBytes()
{
    // Twenty-five long lines where ten fit: the rest are counted as lost,
    // whatever the bound in rows.
    Relay::StoreWriter::Options options = fastOptions();
    options.capacityBytes = 10 * (1000 + 200);
    // The writer is not started until the counts are taken, so nothing leaves the buffer. Ten rows
    // fit in 12000 bytes and eleven must not, which allows a charge of 1091 to 1200 bytes a row.
    // Together with countsWhatAFullBufferLoses() this leaves 1091 to 1150: a change in what a row
    // costs must stay within that or change both bounds.
    Relay::StoreWriter writer(m_rig->url(), options);
    for (int i = 0; i < 25; ++i)
        writer.add(Relay::ServerLine{Noon + i, QByteArray(1000, 'x')});
    QCOMPARE(writer.stats().waiting, 10);
    QCOMPARE(writer.stats().lost, quint64(15));
    QVERIFY(writer.stats().waitingBytes <= options.capacityBytes);
    writer.start();
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(10), OutageTimeoutMs);
    // The bytes are given back with the rows. If some were kept, the room in the buffer would
    // shrink with each flush.
    QCOMPARE(writer.stats().waitingBytes, 0);
}

namespace {

// What follows the path in the names of the files SQLite keeps in WAL mode: nothing for the
// database itself, then the write-ahead log and the shared memory file.
const QStringList SqliteSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

// Counts through a fresh connection by path, so it reads the file that has the name now, not one
// the writer may still hold open. MustExist keeps the check from creating the store it is looking
// for; a file that can't be opened gives -1.
qint64 serverLines(const QString &path)
{
    const Relay::StoreConnection connection(*Relay::parseDatabaseUrl(QStringLiteral("sqlite://") + path).url,
                                            QStringLiteral("count"), Relay::StoreConnection::Opening::MustExist);
    return connection.isOpen() ? countRows(connection.database(), QStringLiteral("server_lines")) : -1;
}

}  // namespace

void TestRelayStore::writesADeletedFileBack_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::newRow("rm relay.db*") << SqliteSuffixes;
    // The old -wal left by the name would be read into the file put back.
    QTest::newRow("rm relay.db") << QStringList{QString()};
}

void TestRelayStore::writesADeletedFileBack()
{
    QFETCH(QStringList, removed);
    if (m_rig->url().kind != Relay::DatabaseUrl::Kind::SQLite)
        QSKIP("a file of its own is SQLite's");
    const QString path = m_rig->url().path;
    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    writer.start();
    for (int i = 0; i < 100; ++i)
        writer.add(Relay::ServerLine{Noon + i, "before " + QByteArray::number(i)});
    // The hundred lines are committed before the file goes, so they are no longer in the writer's
    // buffer. They can come back only from the deleted file, which on Unix lives on without a name
    // as long as a process has it open.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(100), OutageTimeoutMs);

    // Removed, as by a careless hand, while rows keep coming.
    for (const QString &suffix : removed)
        QFile::remove(path + suffix);
    QVERIFY(!QFile::exists(path));
    for (int i = 0; i < 100; ++i)
        writer.add(Relay::ServerLine{Noon + 100 + i, "after " + QByteArray::number(i)});

    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().rescues, quint64(1), OutageTimeoutMs);
    // 200 lines and the audit's word on what happened.
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(201), OutageTimeoutMs);
    QCOMPARE(writer.stats().lost, quint64(0));
    // All 200 lines are in the file under the old name: those from before the deletion and those
    // that came after it. The 201st written row is the audit entry, which is in another table.
    QCOMPARE(serverLines(path), 200);
    const RelayRig::Output audit = m_rig->run({QStringLiteral("audit")});
    QCOMPARE(audit.out.count(QStringLiteral("\tstore\t")), 1);
    QVERIFY2(audit.out.contains(QStringLiteral("deleted while the relay ran")), qPrintable(audit.out));
    // Nothing left beside it.
    QCOMPARE(QDir(m_rig->dir() + QStringLiteral("/store")).entryList({QStringLiteral("*.restoring-*")}, QDir::Files),
             QStringList());

    // And it is the file the writer goes on with.
    writer.add(Relay::ServerLine{Noon + 200, "later"});
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(202), OutageTimeoutMs);
    // One line more than before in the file at the path. Had the writer gone on with the nameless
    // file, its written count would grow but this one would not.
    QCOMPARE(serverLines(path), 201);
}

void TestRelayStore::savesAReplacedFile_data()
{
    QTest::addColumn<bool>("replacementIsAStore");
    QTest::newRow("by another store") << true;
    QTest::newRow("by a file that is no store") << false;
}

void TestRelayStore::savesAReplacedFile()
{
    QFETCH(bool, replacementIsAStore);
    if (m_rig->url().kind != Relay::DatabaseUrl::Kind::SQLite)
        QSKIP("a file of its own is SQLite's");
    const QString path = m_rig->url().path;
    // The folder of the store. The replacement is made one level above it, so it is not among the
    // files listed here, and on the same file system, as a rename needs.
    const QDir folder(m_rig->dir() + QStringLiteral("/store"));
    Relay::StoreWriter writer(m_rig->url(), fastOptions());
    writer.start();
    for (int i = 0; i < 50; ++i)
        writer.add(Relay::ServerLine{Noon + i, "before"});
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(50), OutageTimeoutMs);

    // Another file moved into its place (a backup put back, or anything).
    const QString other = m_rig->dir() + QStringLiteral("/other.db");
    if (replacementIsAStore) {
        const Relay::StoreConnection made(*Relay::parseDatabaseUrl(QStringLiteral("sqlite://") + other).url,
                                          QStringLiteral("other"));
        QVERIFY(made.isOpen());
    } else {
        // Opening for writing is enough to create the file. It stays empty, which the size check
        // further down relies on.
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The C function, because it replaces an existing target in one step. QFile::rename() refuses
    // when the new name is taken.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    for (int i = 0; i < 20; ++i)
        writer.add(Relay::ServerLine{Noon + 100 + i, "after"});
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().rescues, quint64(1), OutageTimeoutMs);

    // The store as the writer had it, saved beside the new file.
    const QStringList saved = folder.entryList({QStringLiteral("relay.db.replaced-*")}, QDir::Files);
    QCOMPARE(saved.size(), 1);
    // The saved copy holds the 50 lines from before the move and none of the later ones, which
    // wait for the store that now has the name.
    QCOMPARE(serverLines(folder.filePath(saved.first())), 50);

    if (replacementIsAStore) {
        // 50 lines from before, 20 from after and the audit entry make 71 rows written in all.
        // Only the 20 are server lines in the new store, as the 50 are in the saved copy.
        QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(50 + 20 + 1), OutageTimeoutMs);
        QCOMPARE(serverLines(path), 20);
        return;
    }
    // No store is made of a file that is none: the rows wait...
    QTest::qWait(5 * FastFlushMs);
    QCOMPARE(writer.stats().written, quint64(50));
    QCOMPARE(writer.stats().databaseUp, false);
    // Still empty: the writer has put no schema and no rows into a file it didn't recognise.
    QCOMPARE(QFileInfo(path).size(), 0);
    // ...until a store is put back.
    QVERIFY(QFile::remove(path));
    // The name had to be freed first, since QFile::rename() doesn't overwrite. The saved copy then
    // becomes the store, and the waiting rows go into it on top of its 50 lines: 50 + 20 = 70.
    QVERIFY(QFile::rename(folder.filePath(saved.first()), path));
    QTRY_COMPARE_WITH_TIMEOUT(writer.stats().written, quint64(50 + 20 + 1), OutageTimeoutMs);
    QCOMPARE(serverLines(path), 70);
}

void TestRelayStore::countsPlayerVisits()
{
    // Tom stays for two blocks, leaves, comes back; Ann comes once, from a new address later.
    Relay::PlayerPresence presence;
    QList<Relay::StoreRow> rows;
    // Each inner list is who is present at one moment, an hour apart. Tom is missing from the
    // third, so the fourth starts his second visit; being listed twice there must not count as
    // two. Ann is in all four, so she has one visit in spite of her new address.
    const QList<QList<Relay::PlayerSeen>> blocks = {
        {{"Tom", QStringLiteral("10.0.0.1")}, {"Ann", QStringLiteral("10.0.0.2")}},
        {{"Tom", QStringLiteral("10.0.0.1")}, {"Ann", QStringLiteral("10.0.0.3")}},
        {{"Ann", QStringLiteral("10.0.0.3")}},
        {{"Tom", QStringLiteral("10.0.0.9")}, {"Tom", QStringLiteral("10.0.0.9")}, {"Ann", QStringLiteral("10.0.0.3")}},
    };
    // One PlayerPresence takes all the blocks in order of time. It has to remember who was there
    // in the block before to tell a new visit from a stay, so a new object for each block would
    // count each block as a visit.
    for (int i = 0; i < blocks.size(); ++i)
        rows += presence.sightings(Noon + i * Hour, blocks[i]);
    store(rows);

    const RelayRig::Output output = m_rig->run({QStringLiteral("players"), QStringLiteral("--json")});
    QCOMPARE(output.code, 0);
    QCOMPARE(output.err, QString());
    // Ann's last_seen and last_address move on although times_seen stays at 1: a stay still
    // updates the player's entry. Both players were last seen in the fourth block, at 12:00 + 3 h
    // = 15:00.
    QCOMPARE(
        output.out.split(u'\n', Qt::SkipEmptyParts),
        (QStringList{
            R"({"first_seen":"2026-03-01T12:00:00.000Z","last_address":"10.0.0.3","last_seen":"2026-03-01T15:00:00.000Z","name":"Ann","server":"eu-1","times_seen":1})",
            R"({"first_seen":"2026-03-01T12:00:00.000Z","last_address":"10.0.0.9","last_seen":"2026-03-01T15:00:00.000Z","name":"Tom","server":"eu-1","times_seen":2})",
        }));
}

// Known rows for the query commands: server lines each hour from 09:00 to
// 14:00, and two admins' commands between them.
void TestRelayStore::logCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // At 10:00 a server line and an admin line share a time, and the server line comes first.
    // Control characters print as symbols (U+241B for escape, U+2400 for NUL) so they can't act on
    // a terminal, while the tab is printed as it is.
    QTest::newRow("everything, oldest first") << QStringList{}
                                              << QStringList{"2026-03-01T09:00:00.000Z Map: Ctf_Ash",
                                                             "2026-03-01T10:00:00.000Z Big Tom joined",
                                                             "2026-03-01T10:00:00.000Z alice: /kick Big Tom",
                                                             "2026-03-01T11:00:00.000Z Big Tom has been kicked",
                                                             "2026-03-01T12:00:00.000Z [Ann] admin, a cheater!",
                                                             "2026-03-01T12:30:00.000Z bob: /say calm down",
                                                             "2026-03-01T13:00:00.000Z Tab\tand escape \u241B[31m",
                                                             "2026-03-01T14:00:00.000Z Caf\u00E9 \u20AC5",
                                                             "2026-03-01T14:30:00.000Z NUL\u2400 then BIG"};
    // The range includes its start and leaves out its end: the line at 11:00 is in, bob's command
    // at exactly 12:30 is not.
    QTest::newRow("--since ISO, --until ISO")
        << QStringList{"--since", "2026-03-01T11:00:00Z", "--until", "2026-03-01T12:30:00Z"}
        << QStringList{"2026-03-01T11:00:00.000Z Big Tom has been kicked",
                       "2026-03-01T12:00:00.000Z [Ann] admin, a cheater!"};
    QTest::newRow("--since relative to now (15:00)")
        << QStringList{"--since", "2h"}
        << QStringList{"2026-03-01T13:00:00.000Z Tab\tand escape \u241B[31m",
                       "2026-03-01T14:00:00.000Z Caf\u00E9 \u20AC5", "2026-03-01T14:30:00.000Z NUL\u2400 then BIG"};
    QTest::newRow("--since a day") << QStringList{"--since", "2026-03-02"} << QStringList{};
    QTest::newRow("--grep on server and admin lines")
        << QStringList{"--grep", "Big Tom"}
        << QStringList{"2026-03-01T10:00:00.000Z Big Tom joined", "2026-03-01T10:00:00.000Z alice: /kick Big Tom",
                       "2026-03-01T11:00:00.000Z Big Tom has been kicked"};
    QTest::newRow("--grep any case, word bounds") << QStringList{"--grep", "(?i)\\b(ADMIN|cheat(er)?)\\b"}
                                                  << QStringList{"2026-03-01T12:00:00.000Z [Ann] admin, a cheater!"};
    QTest::newRow("--grep on Windows-1252 text")
        << QStringList{"--grep", "\u20AC\\d"} << QStringList{"2026-03-01T14:00:00.000Z Caf\u00E9 \u20AC5"};
    // The database's prefilter and the pattern agree with matching every row through Qt.
    const QString bigJoined = QStringLiteral("2026-03-01T10:00:00.000Z Big Tom joined");
    const QString aliceKick = QStringLiteral("2026-03-01T10:00:00.000Z alice: /kick Big Tom");
    const QString bigKicked = QStringLiteral("2026-03-01T11:00:00.000Z Big Tom has been kicked");
    const QString cafe = QStringLiteral("2026-03-01T14:00:00.000Z Caf\u00E9 \u20AC5");
    const QString nul = QStringLiteral("2026-03-01T14:30:00.000Z NUL\u2400 then BIG");
    // The anchors apply to the stored line, not to the printed one with its time and admin name.
    // "^Big" therefore finds lines printed after a time, and "/kick Big Tom" is not among them.
    QTest::newRow("--grep anchored at the start") << QStringList{"--grep", "^Big"} << QStringList{bigJoined, bigKicked};
    QTest::newRow("--grep anchored at the end") << QStringList{"--grep", "Tom$"} << QStringList{aliceKick};
    QTest::newRow("--grep case counts") << QStringList{"--grep", "big tom"} << QStringList{};
    QTest::newRow("--grep any case, ASCII")
        << QStringList{"--grep", "(?i)big"} << QStringList{bigJoined, aliceKick, bigKicked, nul};
    QTest::newRow("--grep any case, Windows-1252") << QStringList{"--grep", "(?i)CAF\u00C9"} << QStringList{cafe};
    QTest::newRow("--grep any case, past a NUL") << QStringList{"--grep", "(?i)then big"} << QStringList{nul};
    // The pattern is matched against the real NUL, though the line is printed with the symbol in
    // its place.
    QTest::newRow("--grep past a NUL") << QStringList{"--grep", "\\x00 then"} << QStringList{nul};
    QTest::newRow("--grep escaped metacharacters") << QStringList{"--grep", "\\[Ann\\] admin, a cheater!"}
                                                   << QStringList{"2026-03-01T12:00:00.000Z [Ann] admin, a cheater!"};
    QTest::newRow("--grep LIKE's own wildcards")
        << QStringList{"--grep", "(?i)f_a"} << QStringList{"2026-03-01T09:00:00.000Z Map: Ctf_Ash"};
    // No line holds a percent sign. Passed to LIKE without escaping, it would match every line.
    QTest::newRow("--grep LIKE's wildcards are no wildcards") << QStringList{"--grep", "(?i)%"} << QStringList{};
    // What the database may look for beforehand is only the part a match must contain. Here "e"
    // and "d" are optional, so "kick" is the most it can ask for; the end anchor then leaves out
    // "/kick Big Tom".
    QTest::newRow("--grep optional atom") << QStringList{"--grep", "kicke?d?$"} << QStringList{bigKicked};
    // The "e" before the question mark is not part of what a match must contain: asking the
    // database for "Cafe" would lose the line.
    QTest::newRow("--grep optional before the literal") << QStringList{"--grep", "Cafe?\u00E9"} << QStringList{cafe};
    QTest::newRow("--grep optional group") << QStringList{"--grep", "kick(ed)? Big"} << QStringList{aliceKick};
    QTest::newRow("--grep alternatives") << QStringList{"--grep", "Ash|calm"}
                                         << QStringList{"2026-03-01T09:00:00.000Z Map: Ctf_Ash",
                                                        "2026-03-01T12:30:00.000Z bob: /say calm down"};
    QTest::newRow("--grep a class and a repeat")
        << QStringList{"--grep", "[[:upper:]]ig T+o"} << QStringList{bigJoined, aliceKick, bigKicked};
    QTest::newRow("--grep a counted repeat") << QStringList{"--grep", "Ca{0}f\u00E9"} << QStringList{};
    QTest::newRow("--grep an escape with an argument") << QStringList{"--grep", "\\x{20AC}5"} << QStringList{cafe};
    QTest::newRow("--grep a control character")
        << QStringList{"--grep", "\\e\\[31m$"} << QStringList{"2026-03-01T13:00:00.000Z Tab\tand escape \u241B[31m"};
    // The optional character has no byte in Windows-1252. That must not be taken to mean that
    // nothing can match, since "5" alone is enough.
    QTest::newRow("--grep a character no line holds") << QStringList{"--grep", "\u263A?5"} << QStringList{cafe};
    QTest::newRow("--admin") << QStringList{"--admin", "bob"}
                             << QStringList{"2026-03-01T12:30:00.000Z bob: /say calm down"};
    // All the conditions must hold together: alice's command matches the name and the pattern but
    // came at 10:00:00.000, one millisecond before the start.
    QTest::newRow("--admin with --grep and --since")
        << QStringList{"--admin", "alice", "--grep", "kick", "--since", "2026-03-01T10:00:00.001Z"} << QStringList{};
}

void TestRelayStore::logCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const auto at = [](int hour, int minute) {
        return QDateTime(QDate(2026, 3, 1), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
    };
    // The literal with the euro byte is split because a hex escape takes all the hex digits that
    // follow: written in one piece, the "5" would become part of it. The line with a NUL is given
    // its length, 13 bytes, or it would end after "NUL".
    store({Relay::ServerLine{at(9, 0), "Map: Ctf_Ash"}, Relay::ServerLine{at(10, 0), "Big Tom joined"},
           Relay::AdminLine{at(10, 0), QStringLiteral("alice"), "/kick Big Tom"},
           Relay::ServerLine{at(11, 0), "Big Tom has been kicked"},
           Relay::ServerLine{at(12, 0), "[Ann] admin, a cheater!"},
           Relay::AdminLine{at(12, 30), QStringLiteral("bob"), "/say calm down"},
           Relay::ServerLine{at(13, 0), "Tab\tand escape \x1b[31m"},
           Relay::ServerLine{at(14, 0),
                             "Caf\xe9 \x80"
                             "5"},
           Relay::ServerLine{at(14, 30), QByteArray("NUL\0 then BIG", 13)}});
    // The command takes the time from the rig, so "2h" means since 13:00 on the day of the known
    // rows, whenever the test runs.
    m_rig->now = QDateTime(QDate(2026, 3, 1), QTime(15, 0), Qt::UTC);

    // The same answers through the search index and without it.
    for (const bool indexed : {true, false}) {
        setSearchIndex(indexed);
        const RelayRig::Output output = m_rig->run(QStringList{QStringLiteral("log")} + arguments);
        QCOMPARE(output.err, QString());
        QCOMPARE(output.code, 0);
        // Dropping empty parts removes the piece after the last newline. It also turns empty
        // output into an empty list, which is what the rows without a match expect.
        QCOMPARE(output.out.split(u'\n', Qt::SkipEmptyParts), lines);
    }
}

// Lines that the search index reads in ways of its own: Windows-1252
// bytes (some of which SQLite's tokenizer takes for UTF-8: E2 84 AA is a
// Kelvin sign there, folded to "k"), a NUL (where its tokenizer stops),
// quotes (its query syntax), any case.
void TestRelayStore::grepThroughTheSearchIndex_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QList<int>>("found");  // which lines, by index

    QTest::newRow("a literal the index finds") << QStringLiteral("Player 17 killed") << QList<int>{0, 4};
    QTest::newRow("no literal: every row read") << QStringLiteral("^\\w+ 1?7 \\w+") << QList<int>{0, 1, 2};
    QTest::newRow("a literal too short for the index") << QStringLiteral("(?i)ki") << QList<int>{0, 1, 2, 4};
    QTest::newRow("any case") << QStringLiteral("(?i)player 17 killed") << QList<int>{0, 2, 4};
    QTest::newRow("case counts") << QStringLiteral("PLAYER 17") << QList<int>{2};
    QTest::newRow("Windows-1252 bytes and quotes") << QStringLiteral("\u20AC5 for \"quoted\"") << QList<int>{3};
    QTest::newRow("Windows-1252 bytes, any case") << QStringLiteral("(?i)CAF\u00C9 \u20AC5") << QList<int>{3};
    QTest::newRow("bytes read as another letter") << QStringLiteral("(?i)killed$") << QList<int>{4};
    // The dot stands for the NUL, so the match begins before the place where the tokenizer stops
    // and ends after it.
    QTest::newRow("a match across a NUL") << QStringLiteral("L.Player 17") << QList<int>{4};
    QTest::newRow("no line holds it") << QStringLiteral("kicked") << QList<int>{};
}

void TestRelayStore::grepThroughTheSearchIndex()
{
    QFETCH(QString, pattern);
    QFETCH(QList<int>, found);
    // The numbers in the "found" column are positions in this list, so new lines belong at the
    // end. The fifth needs its length, 20 bytes, to reach past the NUL.
    const QList<QByteArray> lines = {
        "Player 17 killed Player 4 with a rifle",
        "Player 7 killed Player 14 with a knife",
        "PLAYER 17 KILLED player 4",
        "Caf\xe9 \x80"
        "5 for \"quoted\" text",
        QByteArray("NUL\0Player 17 killed", 20),
        "\xe2\x84\xaailled",
    };
    QList<Relay::StoreRow> rows;
    for (int i = 0; i < lines.size(); ++i)
        rows.append(Relay::ServerLine{Noon + i, lines[i]});
    store(rows);

    QStringList expected;
    for (const int i : found) {
        expected.append(
            QDateTime::fromMSecsSinceEpoch(Noon + i, Qt::UTC).toString(Qt::ISODateWithMs) + u' '
            + QString::fromLatin1(lines[i]).replace(QChar(0), QChar(0x2400)).replace(QChar(0x80), QChar(0x20AC)));
    }
    for (const bool indexed : {true, false}) {
        setSearchIndex(indexed);
        const RelayRig::Output output = m_rig->run({QStringLiteral("log"), QStringLiteral("--grep"), pattern});
        QCOMPARE(output.err, QString());
        QCOMPARE(output.code, 0);
        QCOMPARE(output.out.split(u'\n', Qt::SkipEmptyParts), expected);
    }
}

void TestRelayStore::searchIndexForAnOlderStore()
{
    // Rows written while there was no index...
    store({Relay::ServerLine{Noon, "Big Tom joined"}, Relay::ServerLine{Noon + 1, "Ann joined"}}, false);
    {
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
        QVERIFY(!Relay::hasSearchIndex(connection.database()));
    }
    const QString bigTom = QStringLiteral("2026-03-01T12:00:00.000Z Big Tom joined\n");
    const QStringList grep = {QStringLiteral("log"), QStringLiteral("--grep"), QStringLiteral("Tom joined")};
    // With no index the search still answers, by reading the rows.
    QCOMPARE(m_rig->run(grep).out, bigTom);
    // ...are in the index made when a writer that wants one opens the store.
    setSearchIndex(true);
    store({Relay::ServerLine{Noon + 2, "Tom joined again"}});
    QCOMPARE(m_rig->run(grep).out, bigTom + QStringLiteral("2026-03-01T12:00:00.002Z Tom joined again\n"));
    if (m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite) {
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("check"));
        QSqlQuery query(connection.database());
        // Asks the index directly for a three-letter piece of "joined". It finds 3 rows, the two
        // written before the index existed and the new one, so making the index also took in the
        // older rows.
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM server_lines_search WHERE server_lines_search MATCH "
                                          "'\"joi\"'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toLongLong(), 3);
        // An index left without its triggers (they go with a table made
        // anew) is no index: made again, whole, at the next opening.
        QVERIFY(query.exec(QStringLiteral("DROP TRIGGER server_lines_search_insert")));
        // The index table is still there at this point; with one of its triggers gone it must not
        // count as an index, since new lines would no longer reach it.
        QVERIFY(!Relay::hasSearchIndex(connection.database()));
        store({Relay::ServerLine{Noon + 3, "Tom joined at last"}});
        QVERIFY(Relay::hasSearchIndex(connection.database()));
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM server_lines_search WHERE server_lines_search MATCH "
                                          "'\"joi\"'")));
        QVERIFY(query.next());
        // The three from before and "Tom joined at last". A remake that only added the trigger
        // again could miss lines, and one that filled the index on top of the old entries could
        // hold them twice.
        QCOMPARE(query.value(0).toLongLong(), 4);
    }
}

void TestRelayStore::logAsJsonLines()
{
    store({Relay::ServerLine{Noon, "Caf\xe9\x01"}, Relay::AdminLine{Noon + 1, QStringLiteral("alice"), "/say hi"}});
    const RelayRig::Output output = m_rig->run({QStringLiteral("log"), QStringLiteral("--json")});
    QCOMPARE(output.code, 0);
    const QStringList lines = output.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The line's own characters, for jq: JSON escapes the control character.
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object(),
             (QJsonObject{{"server", "eu-1"},
                          {"time", "2026-03-01T12:00:00.000Z"},
                          {"source", "server"},
                          {"line", "Caf\u00E9\u0001"}}));
    // An admin's line has the extra key "admin"; a server line leaves it out rather than giving it
    // empty. Parsed objects are compared, so the order of the keys doesn't matter.
    QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).object(),
             (QJsonObject{{"server", "eu-1"},
                          {"time", "2026-03-01T12:00:00.001Z"},
                          {"source", "admin"},
                          {"admin", "alice"},
                          {"line", "/say hi"}}));
}

void TestRelayStore::playersCommand()
{
    store({Relay::PlayerSighting{Noon, "Big Tom", QStringLiteral("10.0.0.1"), true},
           Relay::PlayerSighting{Noon + Hour, "Xx_Sniper_xX", QStringLiteral("10.0.0.2"), true},
           Relay::PlayerSighting{Noon + 2 * Hour, "Caf\xe9", QStringLiteral("10.0.0.3"), true}});
    RelayRig::Output output = m_rig->run({QStringLiteral("players")});
    QCOMPARE(output.code, 0);
    QCOMPARE(output.out,
             QStringLiteral("Big Tom\t2026-03-01T12:00:00.000Z\t2026-03-01T12:00:00.000Z\t10.0.0.1\t1\n"
                            "Xx_Sniper_xX\t2026-03-01T13:00:00.000Z\t2026-03-01T13:00:00.000Z\t10.0.0.2\t1\n"
                            "Caf\u00E9\t2026-03-01T14:00:00.000Z\t2026-03-01T14:00:00.000Z\t10.0.0.3\t1\n"));
    // The first alternative needs its case ignored to find "Sniper", and the second finds the name
    // ending in byte 0xE9, so names are decoded before they are matched, as log lines are.
    output = m_rig->run({QStringLiteral("players"), QStringLiteral("--grep"), QStringLiteral("(?i)sniper|\u00E9$")});
    QCOMPARE(output.code, 0);
    QCOMPARE(output.out.count(u'\n'), 2);
    QVERIFY(output.out.startsWith(QStringLiteral("Xx_Sniper_xX\t")));
}

void TestRelayStore::auditCommand()
{
    store(
        {Relay::AuditEntry{Noon, Relay::AuditEvent::Login, QStringLiteral("alice"), QStringLiteral("10.0.0.1"), {}},
         Relay::AuditEntry{
             Noon + 1, Relay::AuditEvent::LoginFailed, {}, QStringLiteral("10.0.0.9"), QStringLiteral("unknown name")},
         Relay::AuditEntry{Noon + 2, Relay::AuditEvent::LockedOut, {}, QStringLiteral("10.0.0.9"), {}},
         Relay::AuditEntry{Noon + Hour, Relay::AuditEvent::Denied, QStringLiteral("bob"), QStringLiteral("10.0.0.2"),
                           QStringLiteral("SHUTDOWN")},
         Relay::AuditEntry{
             Noon + 2 * Hour, Relay::AuditEvent::Logout, QStringLiteral("alice"), QStringLiteral("10.0.0.1"), {}}});
    RelayRig::Output output = m_rig->run({QStringLiteral("audit")});
    QCOMPARE(output.code, 0);
    // The columns are time, event, admin, address and detail, and the tabs of empty ones stay. The
    // event words are a format of their own: LoginFailed prints as "failure" and LockedOut as
    // "lockout".
    QCOMPARE(output.out,
             QStringLiteral("2026-03-01T12:00:00.000Z\tlogin\talice\t10.0.0.1\t\n"
                            "2026-03-01T12:00:00.001Z\tfailure\t\t10.0.0.9\tunknown name\n"
                            "2026-03-01T12:00:00.002Z\tlockout\t\t10.0.0.9\t\n"
                            "2026-03-01T13:00:00.000Z\tdenied\tbob\t10.0.0.2\tSHUTDOWN\n"
                            "2026-03-01T14:00:00.000Z\tlogout\talice\t10.0.0.1\t\n"));
    // A time without seconds is accepted. The entry at exactly 13:00 is included, so "denied" and
    // "logout" remain of the five.
    output = m_rig->run({QStringLiteral("audit"), QStringLiteral("--since"), QStringLiteral("2026-03-01T13:00Z"),
                         QStringLiteral("--json")});
    QCOMPARE(output.code, 0);
    const QStringList lines = output.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object(),
             (QJsonObject{{"server", "eu-1"},
                          {"time", "2026-03-01T13:00:00.000Z"},
                          {"event", "denied"},
                          {"admin", "bob"},
                          {"address", "10.0.0.2"},
                          {"detail", "SHUTDOWN"}}));
}

// Gives the tests a QCoreApplication, so no display is needed. The polling waits and the signal
// spies rely on its event loop.
QTEST_GUILESS_MAIN(TestRelayStore)
#include "tst_relay_store.moc"
