// SPDX-License-Identifier: GPL-3.0-or-later
// The relay as a process between a game server of the benchmark's own and
// the admins, next to the same bytes without it:
// - the latency of one server line to 20 logged-in admins, against the same
//   line to one client connected to the server directly (p50 and p99);
// - a flood of server lines to one admin with every line stored in SQLite,
//   against a plain TCP forwarder (socat) passing the same bytes;
// - the resident memory of the relay holding 20 idle admins.
// The game server, the admins and the clock are all in this process, on its
// event loop; its own share of the latency is in both columns.

#include "relay/Store.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"
#include "support/RelayProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using TestSupport::LoopbackPeer;
using TestSupport::RelayProcess;
using TestSupport::RelayRig;
using TestSupport::spinUntil;

namespace {

constexpr int Admins = 20;
constexpr int LatencySamples = 2000;
constexpr int FloodLines = 100000;
constexpr int FloodChunk = 500;
constexpr int FloodWindow = 4000;  // lines, about 250 KB
constexpr int WaitMs = 20000;
const QByteArray ServerPassword = "bench-server";
const QString User = QStringLiteral("bench");
const QString UserPassword = QStringLiteral("bench-pass-1");
const QByteArray FloodLine = "Player 17 killed Player 4 with a rifle from 32 metres away.";

// A reader of server lines that notes when each "seq N" line arrived.
class LineReader final : public QObject
{
public:
    LineReader(quint16 port, const QByteArray &login)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&m_socket, &QTcpSocket::connected, this, [this, login] {
            if (!login.isEmpty())
                m_socket.write(login + "\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { take(); });
    }

    qint64 lines() const { return m_lines; }
    qint64 arrivalOf(qint64 seq) const { return seq == m_lastSeq ? m_lastArrival : -1; }
    QTcpSocket &socket() { return m_socket; }
    static QElapsedTimer clock;

private:
    void take()
    {
        m_buffer += m_socket.readAll();
        qsizetype start = 0;
        qsizetype lf;
        while ((lf = m_buffer.indexOf('\n', start)) >= 0) {
            const QByteArrayView line(m_buffer.constData() + start, lf - start);
            if (line.startsWith("seq ")) {
                m_lastSeq = line.sliced(4).trimmed().toLongLong();
                m_lastArrival = clock.nsecsElapsed();
            }
            ++m_lines;
            start = lf + 1;
        }
        m_buffer.remove(0, start);
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    qint64 m_lines = 0;
    qint64 m_lastSeq = -1;
    qint64 m_lastArrival = 0;
};

QElapsedTimer LineReader::clock;

struct Percentiles
{
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// Sends "seq i" lines one at a time; each sample is the time until a reader had it.
std::vector<double> latencies(LoopbackPeer &server, const std::vector<std::unique_ptr<LineReader>> &readers)
{
    std::vector<double> samples;
    for (qint64 seq = 0; seq < LatencySamples; ++seq) {
        const qint64 sent = LineReader::clock.nsecsElapsed();
        server.sendLine("seq " + QByteArray::number(seq));
        // The arrival is noted when the line is read; the event loop runs the whole time.
        const bool all = spinUntil(
            [&] {
                return std::all_of(readers.cbegin(), readers.cend(),
                                   [&](const auto &reader) { return reader->arrivalOf(seq) >= 0; });
            },
            WaitMs);
        if (!all) {
            std::fprintf(stderr, "seq %lld did not reach every reader\n", seq);
            return {};
        }
        for (const auto &reader : readers)
            samples.push_back(double(reader->arrivalOf(seq) - sent) / 1000.0);  // µs
    }
    return samples;
}

struct RelayRun
{
    LoopbackPeer server;
    RelayProcess process{QStringLiteral(VANTOR_RELAY)};
    std::vector<std::unique_ptr<LineReader>> admins;

    bool start(int admins)
    {
        if (!process.unavailable().isEmpty() || !process.configure(server.port(), ServerPassword)
            || !process.addUser(User, QStringLiteral("viewer"), UserPassword)) {
            std::fprintf(stderr, "the relay cannot be set up: %s\n", qPrintable(process.unavailable()));
            return false;
        }
        if (!process.start() || !server.waitForLines(1, WaitMs))
            return false;
        server.sendLine("hello");  // the greeting each admin is shown: a sign of being in
        if (!process.waitForLog(QRegularExpression(QStringLiteral("logged in to the game server")))) {
            std::fprintf(stderr, "%s\n", qPrintable(process.log().join(u'\n')));
            return false;
        }
        // One after another, as people do: all from one address at once would
        // meet the login room's limit of four waiting per address.
        for (int i = 0; i < admins; ++i) {
            this->admins.push_back(std::make_unique<LineReader>(process.port(), (User + u':' + UserPassword).toUtf8()));
            if (!QTest::qWaitFor([&] { return this->admins.back()->lines() >= 1; }, WaitMs))
                return false;
        }
        return true;
    }
};

void relayedLatency(benchmark::State &state)
{
    RelayRun relay;
    if (!relay.start(Admins)) {
        state.SkipWithError("the relay did not start");
        return;
    }
    for (auto _ : state) {
        const Percentiles p = percentiles(latencies(relay.server, relay.admins));
        state.counters["p50_us"] = p.p50;
        state.counters["p99_us"] = p.p99;
    }
}

void directLatency(benchmark::State &state)
{
    LoopbackPeer server;
    std::vector<std::unique_ptr<LineReader>> readers;
    readers.push_back(std::make_unique<LineReader>(server.port(), QByteArray()));
    if (!server.waitForClient(WaitMs)) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        const Percentiles p = percentiles(latencies(server, readers));
        state.counters["p50_us"] = p.p50;
        state.counters["p99_us"] = p.p99;
    }
}

// The flood, sent as fast as the reader takes it with at most FloodWindow
// lines on their way (the relay cuts off an admin that lets a megabyte pile
// up); the time until the reader has every line.
double floodSeconds(LoopbackPeer &server, LineReader &reader)
{
    const qint64 before = reader.lines();
    QByteArray chunk;
    for (int i = 0; i < FloodChunk; ++i)
        chunk += FloodLine + "\r\n";
    QElapsedTimer took;
    took.start();
    for (qint64 sent = 0; sent < FloodLines; sent += FloodChunk) {
        if (!spinUntil([&] { return sent - (reader.lines() - before) <= FloodWindow - FloodChunk; }, WaitMs, 0))
            return -1;
        server.send(chunk);
    }
    if (!spinUntil([&] { return reader.lines() - before >= FloodLines; }, WaitMs, 0))
        return -1;
    return double(took.nsecsElapsed()) / 1e9;
}

void relayedFlood(benchmark::State &state)
{
    RelayRun relay;
    if (!relay.start(1)) {
        state.SkipWithError("the relay did not start");
        return;
    }
    QSqlDatabase store = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    store.setDatabaseName(relay.process.rig().url().path);
    store.open();
    const auto storedLines = [&] {
        QSqlQuery count(store);
        count.exec(QStringLiteral("SELECT count(*) FROM server_lines"));
        return count.next() ? count.value(0).toLongLong() : -1;
    };
    const qint64 before = storedLines();
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        const double seconds = floodSeconds(relay.server, *relay.admins.front());
        if (seconds < 0) {
            state.SkipWithError("the flood did not arrive");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = FloodLines / seconds;
        // And every line in the store, committed once a second in batches.
        spinUntil([&] { return storedLines() - before >= FloodLines; }, WaitMs, 50);
        state.counters["stored_lines"] = double(storedLines() - before);
        state.counters["stored_lines_per_s"] = double(storedLines() - before) / (double(took.nsecsElapsed()) / 1e9);
    }
}

void socatFlood(benchmark::State &state)
{
    LoopbackPeer server;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                 QStringLiteral("TCP:127.0.0.1:%1").arg(server.port())});
    if (!socat.waitForStarted()) {
        state.SkipWithError("socat is not installed");
        return;
    }
    QTest::qWait(300);
    LineReader reader(port, QByteArray());
    if (!server.waitForClient(WaitMs)) {
        state.SkipWithError("socat did not connect");
        return;
    }
    for (auto _ : state) {
        const double seconds = floodSeconds(server, reader);
        if (seconds < 0) {
            state.SkipWithError("the flood did not arrive");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = FloodLines / seconds;
    }
    socat.kill();
    socat.waitForFinished();
}

void idleMemory(benchmark::State &state)
{
    RelayRun relay;
    if (!relay.start(Admins)) {
        state.SkipWithError("the relay did not start");
        return;
    }
    for (auto _ : state) {
        QTest::qWait(2000);
        QFile status(QStringLiteral("/proc/%1/status").arg(relay.process.process().processId()));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                state.counters["rss_MiB"] = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
}

// A year of server lines, two every five seconds, one in StoreYearMatchEvery
// of them a kick; then `log --grep` for the kicks of one day and of the year.
constexpr qint64 StoreYearLines = 10'000'000;
constexpr qint64 StoreYearMatchEvery = 1000;
constexpr qint64 LineIntervalMs = 2500;
constexpr qint64 YearStartMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

RelayRig *storeYear()
{
    static std::unique_ptr<RelayRig> rig;
    if (rig)
        return rig.get();
    rig = std::make_unique<RelayRig>(RelayRig::Backend::SQLite);
    {
        const Relay::StoreConnection store(rig->url(), QStringLiteral("bench-year"));
        QSqlDatabase database = store.database();
        QSqlQuery fill(database);
        fill.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        database.transaction();
        const bool ok = fill.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO server_lines (at, line, server) SELECT %2 + i * %3, CAST(CASE WHEN i % %4 "
                           "= 0 THEN 'Big Tom was kicked by the admin.' ELSE 'Player ' || (i % 32) || "
                           "' killed Player ' || (i % 31) || ' with a rifle.' END AS BLOB), '%5' FROM n")
                .arg(StoreYearLines - 1)
                .arg(YearStartMs)
                .arg(LineIntervalMs)
                .arg(StoreYearMatchEvery)
                .arg(QLatin1String(RelayRig::ServerName)));
        database.commit();
        if (!ok)
            std::fprintf(stderr, "cannot fill the store: %s\n", qPrintable(fill.lastError().text()));
    }
    return rig.get();
}

void logGrep(benchmark::State &state, bool oneDay)
{
    RelayRig *rig = storeYear();
    QStringList arguments{QStringLiteral("log"), QStringLiteral("--grep"), QStringLiteral("kicked")};
    if (oneDay) {
        const QDateTime day = QDateTime::fromMSecsSinceEpoch(YearStartMs + 180 * DayMs, Qt::UTC);
        arguments << QStringLiteral("--since") << day.toString(Qt::ISODate) << QStringLiteral("--until")
                  << day.addDays(1).toString(Qt::ISODate);
    }
    qsizetype found = 0;
    for (auto _ : state) {
        const RelayRig::Output out = rig->run(arguments);
        found = out.out.count(u'\n');
    }
    state.counters["lines_found"] = double(found);
}

void logGrepOneDay(benchmark::State &state)
{
    logGrep(state, true);
}

void logGrepYear(benchmark::State &state)
{
    logGrep(state, false);
}

}  // namespace

BENCHMARK(logGrepOneDay)->Unit(benchmark::kMillisecond);
BENCHMARK(logGrepYear)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(directLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(relayedLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(socatFlood)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(relayedFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(idleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LineReader::clock.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
