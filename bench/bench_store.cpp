// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's store writer on a large SQLite store:
// - lowering keep_days on a year of lines (10 million, two every 6.3 s, the
//   last one now) to 30 days: how long the prune takes, the longest a new
//   row (100 a second meanwhile) waits for its commit, and the largest the
//   write-ahead log grows;
// - what a kill -9 loses: a writer in a child process stores rows stamped
//   with the time they were added, 500 a second; the parent kills it and
//   compares the kill's time with the newest row stored. Both on a fresh
//   store and on the year's store while its prune runs.
// - the writer's pace: a million lines through StoreWriter into a fresh
//   SQLite store, fed as fast as it takes them (the relay holds the server
//   back the same way), beside raw sqlite3 inserts of the same rows in the
//   same transactions;
// - log --grep over that year (10 million lines) and over one day of it,
//   beside the same-run baseline of SQLite's own byte search over the year
//   (sqlite3, no Qt: the least any grep in the database must do).
// The year's store is made once per run (a few hundred MB in the temporary
// folder, removed afterwards).

#include "relay/Queries.h"
#include "relay/Store.h"
#include "relay/StoreWriter.h"
#include "support/RelayRig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using TestSupport::RelayRig;

namespace {

constexpr qint64 YearLines = 10'000'000;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 YearMs = 365 * DayMs;
constexpr int KeepDays = 30;
constexpr int RowsPerSecondWhilePruning = 100;
constexpr int ChildRowsPerSecond = 500;
constexpr int Kills = 8;
const QByteArray Line = "Player 17 killed Player 4 with a rifle from 32 metres away.";

// A store of a year of lines, the newest now.
std::unique_ptr<RelayRig> yearStore()
{
    auto rig = std::make_unique<RelayRig>(RelayRig::Backend::SQLite);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Relay::StoreConnection store(rig->url(), QStringLiteral("bench-year"));
    QSqlDatabase database = store.database();
    QSqlQuery fill(database);
    fill.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    database.transaction();
    const bool ok = fill.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE "
                                             "i < %1) INSERT INTO server_lines (at, line, server) SELECT %2 + i * %3, "
                                             "CAST('Player ' || (i % 32) || ' killed Player ' || (i % 31) || "
                                             "' with a rifle.' AS BLOB), '%4' FROM n")
                                  .arg(YearLines - 1)
                                  .arg(now - YearMs)
                                  .arg(YearMs / YearLines)
                                  .arg(QLatin1String(RelayRig::ServerName)));
    database.commit();
    fill.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (!ok)
        std::fprintf(stderr, "cannot fill the store: %s\n", qPrintable(fill.lastError().text()));
    return rig;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
}

void pruneYear(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<RelayRig> rig = yearStore();
        state.ResumeTiming();
        Relay::StoreWriter::Options options;
        options.keepDays = KeepDays;
        options.serverName = QLatin1String(RelayRig::ServerName);
        Relay::StoreWriter writer(rig->url(), options);
        writer.start();
        QElapsedTimer clock;
        clock.start();
        qint64 walMax = 0;
        quint64 added = 0;
        const quint64 toPrune = quint64(YearLines - YearLines * KeepDays * DayMs / YearMs) - 1;
        while (writer.stats().pruned < toPrune && clock.elapsed() < 30 * 60 * 1000) {
            while (added < quint64(clock.elapsed() * RowsPerSecondWhilePruning / 1000)) {
                writer.add(Relay::ServerLine{QDateTime::currentMSecsSinceEpoch(), Line});
                ++added;
            }
            walMax = std::max(walMax, fileSize(rig->url().path + QStringLiteral("-wal")));
            QTest::qWait(20);
        }
        const Relay::StoreWriter::Stats stats = writer.stats();
        state.counters["prune_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["pruned_rows"] = double(stats.pruned);
        state.counters["longest_wait_ms"] = double(stats.longestWaitMs);
        state.counters["wal_max_MB"] = double(walMax) / (1024.0 * 1024.0);
        state.counters["rows_added"] = double(added);
    }
}

constexpr qint64 PaceLines = 1'000'000;
constexpr qsizetype PaceChunk = 1000;
constexpr qsizetype PaceHoldBytes = 16 * 1024 * 1024;

void writerPace(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const RelayRig rig(RelayRig::Backend::SQLite);
        Relay::StoreWriter::Options options;
        options.flushIntervalMs = 10;
        options.serverName = QLatin1String(RelayRig::ServerName);
        Relay::StoreWriter writer(rig.url(), options);
        writer.start();
        QList<Relay::StoreRow> chunk;
        for (qsizetype i = 0; i < PaceChunk; ++i)
            chunk.append(Relay::ServerLine{QDateTime::currentMSecsSinceEpoch(), Line});
        state.ResumeTiming();
        for (qint64 added = 0; added < PaceLines; added += PaceChunk) {
            while (writer.stats().waitingBytes > PaceHoldBytes)
                QThread::usleep(200);
            writer.add(chunk);
        }
        while (writer.stats().written + writer.stats().lost < quint64(PaceLines))
            QThread::usleep(200);
        state.counters["lost"] = double(writer.stats().lost);
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(PaceLines), benchmark::Counter::kIsIterationInvariantRate);
}

// The baseline: the same rows straight into SQLite, 5000 per transaction.
void sqlitePace(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const RelayRig rig(RelayRig::Backend::SQLite);
        {
            const Relay::StoreConnection store(rig.url(), QStringLiteral("bench-pace"));
        }
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(rig.url().path).constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO server_lines (at, line, server) VALUES (?, ?, ?)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 3, RelayRig::ServerName, -1, SQLITE_STATIC);
        state.ResumeTiming();
        for (qint64 i = 0; i < PaceLines; ++i) {
            if (i % 5000 == 0)
                sqlite3_exec(db, i == 0 ? "BEGIN" : "COMMIT; BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(insert, 1, QDateTime::currentMSecsSinceEpoch());
            sqlite3_bind_blob(insert, 2, Line.constData(), int(Line.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(PaceLines), benchmark::Counter::kIsIterationInvariantRate);
}

const RelayRig *grepStore()
{
    static const std::unique_ptr<RelayRig> rig = yearStore();
    return rig.get();
}

// Rows that `log --grep PATTERN` finds, the year's or one day's (the middle one).
void grepYear(benchmark::State &state, const char *pattern, bool oneDay)
{
    const RelayRig *rig = grepStore();
    Relay::LogFilter filter;
    filter.grep = QRegularExpression(QString::fromUtf8(pattern));
    filter.grep->optimize();
    if (oneDay) {
        filter.since = QDateTime::currentMSecsSinceEpoch() - YearMs / 2;
        filter.until = *filter.since + DayMs;
    }
    const Relay::StoreConnection store(rig->url(), QStringLiteral("bench-grep"),
                                       Relay::StoreConnection::Opening::MustExist);
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        Relay::readLog(store.database(), filter, [&rows](const Relay::LogRow &) {
            ++rows;
            return true;
        });
    }
    state.counters["rows"] = double(rows);
}

void grepYearRare(benchmark::State &state)
{
    grepYear(state, "Player 17 killed Player 4 ", false);
}

void grepYearNone(benchmark::State &state)
{
    grepYear(state, "kicked", false);
}

void grepYearAnyCase(benchmark::State &state)
{
    grepYear(state, "(?i)player 17 KILLED player 4 ", false);
}

void grepYearNoLiteral(benchmark::State &state)
{
    grepYear(state, "^\\w+ 17 \\w+ \\w+ 4 ", false);
}

void grepDay(benchmark::State &state)
{
    grepYear(state, "Player 17 killed", true);
}

// The baseline: SQLite scanning the year for the bytes, nothing else.
void grepYearSqliteBaseline(benchmark::State &state)
{
    const RelayRig *rig = grepStore();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(rig->url().path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT at, line FROM server_lines WHERE instr(line, ?) > 0", -1, &statement, nullptr);
    const QByteArray needle = "Player 17 killed Player 4 ";
    sqlite3_bind_blob(statement, 1, needle.constData(), int(needle.size()), SQLITE_STATIC);
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

// One run of the child: it writes until it is killed.
qint64 killOnce(const QString &url, int afterMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), url});
    if (!child.waitForReadyRead(60000))
        return -1;
    QTest::qWait(afterMs);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    child.kill();
    child.waitForFinished();
    const Relay::StoreConnection store(*Relay::parseDatabaseUrl(url).url, QStringLiteral("bench-kill"),
                                       Relay::StoreConnection::Opening::MustExist);
    QSqlQuery newest(store.database());
    if (!newest.exec(QStringLiteral("SELECT MAX(at) FROM server_lines")) || !newest.next())
        return -1;
    return killedAt - newest.value(0).toLongLong();
}

void killLoss(benchmark::State &state, bool whilePruning)
{
    for (auto _ : state) {
        qint64 worst = 0;
        qint64 sum = 0;
        for (int i = 0; i < Kills; ++i) {
            const std::unique_ptr<RelayRig> rig =
                whilePruning ? yearStore() : std::make_unique<RelayRig>(RelayRig::Backend::SQLite);
            const QString url = QStringLiteral("sqlite://") + rig->url().path;
            // Killed at a different point of the writer's second each time.
            const qint64 lost = killOnce(url, (whilePruning ? 20000 : 3000) + i * 137);
            worst = std::max(worst, lost);
            sum += lost;
            if (whilePruning)
                break;  // a year's store is slow to make
        }
        state.counters["lost_ms_max"] = double(worst);
        state.counters["lost_ms_mean"] = double(sum) / (whilePruning ? 1 : Kills);
    }
}

void killLossFresh(benchmark::State &state)
{
    killLoss(state, false);
}

void killLossWhilePruning(benchmark::State &state)
{
    killLoss(state, true);
}

// The child: a writer with the relay's options, rows stamped with the time
// they are added, until it is killed.
int runWriter(const QString &url)
{
    Relay::StoreWriter::Options options;
    options.keepDays = KeepDays;
    Relay::StoreWriter writer(*Relay::parseDatabaseUrl(url).url, options);
    writer.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&writer] {
        for (int i = 0; i < ChildRowsPerSecond / 100; ++i)
            writer.add(Relay::ServerLine{QDateTime::currentMSecsSinceEpoch(), "kill"});
    });
    tick.start(10);
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

}  // namespace

BENCHMARK(sqlitePace)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writerPace)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grepYearSqliteBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(grepYearRare)->Unit(benchmark::kMillisecond);
BENCHMARK(grepYearNone)->Unit(benchmark::kMillisecond);
BENCHMARK(grepYearAnyCase)->Unit(benchmark::kMillisecond);
BENCHMARK(grepYearNoLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(grepDay)->Unit(benchmark::kMillisecond);
BENCHMARK(pruneYear)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(killLossFresh)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(killLossWhilePruning)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--writer")
        return runWriter(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
