// SPDX-License-Identifier: GPL-3.0-or-later
// The relay as a process between a game server of the benchmark's own and
// the admins, next to the same bytes without it:
// - the latency of one server line to 20 and to 200 logged-in admins,
//   against the same line to one client connected to the server directly
//   and to as many clients through a minimal fan-out (p50 and p99);
// - a sustained flood of server lines to one admin with every line stored
//   in SQLite, against a plain TCP forwarder (socat) passing the same bytes,
//   with the CPU time each spends per line (the relay's main thread and its
//   store's writer apart);
// - the resident memory of the relay holding 20 idle admins.
// The game server, the admins and the clock are all in this process, on its
// event loop; its own share of the latency is in both columns.

#include "Percentiles.h"
#include "relay/Store.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"
#include "support/RelayProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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
#include <functional>
#include <memory>
#include <vector>

using TestSupport::LoopbackPeer;
using TestSupport::RelayProcess;
using TestSupport::RelayRig;
using TestSupport::spinUntil;

namespace {

using Bench::Percentiles;
using Bench::percentiles;

constexpr int Admins = 20;
constexpr int ManyAdmins = 200;
constexpr int LatencySamples = 2000;
constexpr int FloodLines = 1'000'000;
constexpr int FloodChunk = 500;
constexpr int FloodWindow = 16000;  // lines, about 1 MB
constexpr int WaitMs = 20000;
constexpr int FloodTimeoutMs = 300000;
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
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            take();
            if (m_onLines)
                m_onLines();
        });
    }

    // Called after each read that brought lines.
    void setOnLines(std::function<void()> onLines) { m_onLines = std::move(onLines); }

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
    std::function<void()> m_onLines;
    QByteArray m_buffer;
    qint64 m_lines = 0;
    qint64 m_lastSeq = -1;
    qint64 m_lastArrival = 0;
};

QElapsedTimer LineReader::clock;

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

// state.range(0) admins logged in, each line timed to every one of them.
void relayedLatency(benchmark::State &state)
{
    RelayRun relay;
    if (!relay.start(int(state.range(0)))) {
        state.SkipWithError("the relay did not start");
        return;
    }
    for (auto _ : state) {
        const Percentiles p = percentiles(latencies(relay.server, relay.admins));
        state.counters["p50_us"] = p.p50;
        state.counters["p99_us"] = p.p99;
    }
}

// The same fan-out without the relay: a minimal Qt forwarder as a process
// of its own (this program, run with --fan-out PORT), passing each read from
// the server to every client as it is. What the relay adds beyond it is the
// relay's; the rest is the machine's and Qt's.
int runFanOut(quint16 serverPort)
{
    QTcpServer listener;
    QTcpSocket upstream;
    QList<QTcpSocket *> clients;
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket *client = listener.nextPendingConnection()) {
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
            clients.append(client);
        }
    });
    QObject::connect(&upstream, &QTcpSocket::readyRead, &upstream, [&] {
        const QByteArray bytes = upstream.readAll();
        for (QTcpSocket *client : std::as_const(clients))
            client->write(bytes);
    });
    QObject::connect(&upstream, &QTcpSocket::disconnected, qApp, &QCoreApplication::quit);
    upstream.connectToHost(QHostAddress::LocalHost, serverPort);
    upstream.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::printf("%u\n", unsigned(listener.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

void fanOutLatency(benchmark::State &state)
{
    LoopbackPeer server;
    QProcess fanOut;
    fanOut.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--fan-out"), QString::number(server.port())});
    if (!spinUntil([&] { return fanOut.canReadLine(); }, WaitMs) || !server.waitForClient(WaitMs)) {
        state.SkipWithError("the fan-out did not start");
        return;
    }
    const auto port = quint16(fanOut.readLine().trimmed().toUInt());
    std::vector<std::unique_ptr<LineReader>> readers;
    // One after another, as the relay's admins log in: all at once would
    // overflow the listening socket's queue.
    for (int i = 0; i < state.range(0); ++i) {
        readers.push_back(std::make_unique<LineReader>(port, QByteArray()));
        if (!spinUntil([&] { return readers.back()->socket().state() == QAbstractSocket::ConnectedState; }, WaitMs)) {
            state.SkipWithError("a reader did not connect");
            return;
        }
    }
    // Every reader is in once a line reaches them all.
    const bool in = spinUntil(
        [&] {
            server.sendLine("hello");
            return std::all_of(readers.cbegin(), readers.cend(), [](const auto &r) { return r->lines() > 0; });
        },
        WaitMs, 100);
    if (!in) {
        state.SkipWithError("the readers did not get in");
        return;
    }
    for (auto _ : state) {
        const Percentiles p = percentiles(latencies(server, readers));
        state.counters["p50_us"] = p.p50;
        state.counters["p99_us"] = p.p99;
    }
    fanOut.kill();
    fanOut.waitForFinished();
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

// The CPU time a process's threads have run so far (ns, from the
// scheduler's own accounting): its main thread, the relay's store writer,
// and all of them.
struct ThreadTimes
{
    qint64 main = 0;
    qint64 store = 0;
    qint64 all = 0;
};

ThreadTimes threadTimes(qint64 pid)
{
    ThreadTimes times;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!stat.open(QIODevice::ReadOnly) || !name.open(QIODevice::ReadOnly))
            continue;
        const qint64 ns = stat.readAll().split(' ').value(0).toLongLong();
        times.all += ns;
        if (task.toLongLong() == pid)
            times.main = ns;
        else if (name.readAll().trimmed() == "store writer")
            times.store = ns;
    }
    return times;
}

double microsecondsPerLine(qint64 ns)
{
    return double(ns) / 1000.0 / FloodLines;
}

// The flood, sent as fast as the reader takes it with at most FloodWindow
// lines on their way (the bytes beyond wait in the sender, not in the
// benchmark's own socket); the time until the reader has every line. Driven
// by the reader's arrivals, never by polling: the benchmark's own thread
// takes no core from what it measures on a machine of two.
double floodSeconds(LoopbackPeer &server, LineReader &reader)
{
    const qint64 before = reader.lines();
    QByteArray chunk;
    for (int i = 0; i < FloodChunk; ++i)
        chunk += FloodLine + "\r\n";
    QEventLoop loop;
    qint64 sent = 0;
    const auto topUp = [&] {
        const qint64 arrived = reader.lines() - before;
        for (; sent < FloodLines && sent - arrived <= FloodWindow - FloodChunk; sent += FloodChunk)
            server.send(chunk);
        if (arrived >= FloodLines)
            loop.quit();
    };
    QTimer::singleShot(FloodTimeoutMs, &loop, &QEventLoop::quit);
    reader.setOnLines(topUp);
    QElapsedTimer took;
    took.start();
    topUp();
    loop.exec();
    const double seconds = double(took.nsecsElapsed()) / 1e9;
    reader.setOnLines({});
    return reader.lines() - before >= FloodLines ? seconds : -1;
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
    const qint64 pid = relay.process.process().processId();
    const qint64 before = storedLines();
    for (auto _ : state) {
        const ThreadTimes cpuBefore = threadTimes(pid);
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
        spinUntil([&] { return storedLines() - before >= FloodLines; }, WaitMs, 200);
        const ThreadTimes cpuAfter = threadTimes(pid);
        state.counters["stored_lines"] = double(storedLines() - before);
        state.counters["stored_lines_per_s"] = double(storedLines() - before) / (double(took.nsecsElapsed()) / 1e9);
        state.counters["main_us_per_line"] = microsecondsPerLine(cpuAfter.main - cpuBefore.main);
        state.counters["store_us_per_line"] = microsecondsPerLine(cpuAfter.store - cpuBefore.store);
        state.counters["all_us_per_line"] = microsecondsPerLine(cpuAfter.all - cpuBefore.all);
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
        const ThreadTimes cpuBefore = threadTimes(socat.processId());
        const double seconds = floodSeconds(server, reader);
        if (seconds < 0) {
            state.SkipWithError("the flood did not arrive");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["lines_per_s"] = FloodLines / seconds;
        state.counters["all_us_per_line"] = microsecondsPerLine(threadTimes(socat.processId()).all - cpuBefore.all);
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
BENCHMARK(fanOutLatency)->Arg(Admins)->Arg(ManyAdmins)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(relayedLatency)->Arg(Admins)->Arg(ManyAdmins)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(socatFlood)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(relayedFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(idleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--fan-out") == 0)
        return runFanOut(quint16(QByteArray(argv[2]).toUInt()));
    LineReader::clock.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
