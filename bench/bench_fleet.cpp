// SPDX-License-Identifier: GPL-3.0-or-later
// A team's fleet on one PostgreSQL database: ten relays as processes, each
// in front of a game server of the benchmark's own that talks at 200 lines
// a second and lists one player of its own in every status block:
// - how long a server line takes from the game server to a committed row
//   (p50, p99 and the longest), seen by polling the database every 50 ms;
// - a ban made with one relay's configuration, and how long until another
//   relay's game server receives "/kick NAME" for the player it lists: from
//   the ban's commit, and from that server's next status block after it;
// - `log --grep` over every server's stored lines against one server's;
// - the database connections each relay holds, and the bytes per line.
// Needs VANTOR_TEST_POSTGRES_URL naming a throw-away cluster (as printed by
// scripts/pg-cluster init), whose public schema is emptied; skipped
// without it. The game servers, the clock and the polls are all in this
// process, on its event loop.

#include "Percentiles.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "relay/Commands.h"
#include "relay/Store.h"
#include "support/EventLoopWait.h"
#include "support/RelayRig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using TestSupport::RelayRig;
using TestSupport::spinUntil;

namespace {

using Bench::Percentiles;
using Bench::percentiles;

constexpr int Relays = 10;
constexpr int LinesPerSecond = 200;
constexpr int WarmUpMs = 5000;
constexpr int MeasureMs = 60000;
constexpr int DatabasePollMs = 50;
constexpr int StatusPollSeconds = 1;
constexpr int SendTickMs = 10;
constexpr int StartTimeoutMs = 30000;
constexpr int CatchUpMs = 10000;
constexpr int KickTimeoutMs = 10000;
constexpr int GrepRuns = 3;
const QByteArray ServerPassword = "bench-server";
// A line about as long as a game's kill line; its number makes it unique.
const QByteArray LineText = ": Player 17 killed Player 4 with a rifle.";

QElapsedTimer fleetClock;

qint64 nowNs()
{
    return fleetClock.nsecsElapsed();
}

QString serverName(int index)
{
    return QStringLiteral("fleet-%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

QByteArray playerOf(int index)
{
    return "Fleet Player " + QByteArray::number(index + 1);
}

// A game server that lets its one admin (the relay) in on the password,
// then says "seq N: ..." at a steady pace, answers REFRESH with a block
// that lists its player, and notes when each line went out, when each block
// went out and when a "/kick" came in.
class GameServer final : public QObject
{
public:
    explicit GameServer(const QByteArray &player)
    {
        Demo::BlockContent content;
        content.map = "Bench";
        content.players[0] = {.name = player, .team = 1, .score = 3, .ping = 40, .number = 1, .ip = {10, 0, 0, 7}};
        m_block = Demo::toBytes(Demo::encodeRefreshBlock(content));
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                if (m_client)
                    m_client->deleteLater();
                m_client = socket;
                m_loggedIn = false;
                m_buffer.clear();
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    bool loggedIn() const { return m_loggedIn; }

    // Sends the lines due by now at the server's pace.
    void tick()
    {
        if (!m_loggedIn || !m_sending)
            return;
        const qint64 now = nowNs();
        const qint64 due = (now - m_startNs) * LinesPerSecond / 1'000'000'000;
        QByteArray bytes;
        for (; qint64(m_sentAt.size()) < due;) {
            bytes += "seq " + QByteArray::number(qint64(m_sentAt.size())) + LineText + "\r\n";
            m_sentAt.push_back(now);
        }
        if (!bytes.isEmpty())
            m_client->write(bytes);
    }
    void startSending()
    {
        m_sending = true;
        m_startNs = nowNs();
    }
    void stopSending() { m_sending = false; }

    const std::vector<qint64> &sentAt() const { return m_sentAt; }
    std::vector<qint64> &seenAt() { return m_seenAt; }
    const std::vector<qint64> &blocksAt() const { return m_blocksAt; }
    qint64 kickAt(const QByteArray &name) const
    {
        for (const auto &[at, line] : m_kicks) {
            if (line == "/kick " + name)
                return at;
        }
        return -1;
    }

private:
    void read(QTcpSocket *socket)
    {
        m_buffer += socket->readAll();
        qsizetype lf;
        while ((lf = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(lf).trimmed();
            m_buffer.remove(0, lf + 1);
            if (!m_loggedIn) {
                if (line != ServerPassword) {
                    socket->disconnectFromHost();
                    return;
                }
                m_loggedIn = true;
                socket->write("Welcome, admin.\r\n");
            } else if (line == "REFRESH") {
                socket->write("REFRESH\r\n" + m_block);
                m_blocksAt.push_back(nowNs());
            } else if (line.startsWith("/kick ")) {
                m_kicks.push_back({nowNs(), line});
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QByteArray m_buffer;
    QByteArray m_block;
    bool m_loggedIn = false;
    bool m_sending = false;
    qint64 m_startNs = 0;
    std::vector<qint64> m_sentAt;
    std::vector<qint64> m_seenAt;
    std::vector<qint64> m_blocksAt;
    std::vector<std::pair<qint64, QByteArray>> m_kicks;
};

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// `vantor-admin-relay run` with a configuration of its own, its log kept.
class RelayRun final
{
public:
    RelayRun(const QString &dir, int index, const QString &database, quint16 serverPort, const QString &passwordFile)
        : m_config(QStringLiteral("%1/%2.toml").arg(dir, serverName(index)))
    {
        QFile config(m_config);
        if (config.open(QIODevice::WriteOnly)) {
            config.write(QStringLiteral("[server]\nname = \"%1\"\nport = %2\npassword_file = \"%3\"\n"
                                        "[listen]\nport = %4\n"
                                        "[store]\ndatabase = \"%5\"\npoll_seconds = %6\n")
                             .arg(serverName(index))
                             .arg(serverPort)
                             .arg(passwordFile)
                             .arg(freePort())
                             .arg(database)
                             .arg(StatusPollSeconds)
                             .toUtf8());
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
    }
    ~RelayRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    const QString &config() const { return m_config; }
    void start()
    {
        m_process.start(QStringLiteral(VANTOR_RELAY), {QStringLiteral("run"), QStringLiteral("--config"), m_config});
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool said(const QByteArray &text) const { return m_log.contains(text); }
    const QByteArray &log() const { return m_log; }

private:
    QString m_config;
    QProcess m_process;
    QByteArray m_log;
};

struct CommandRun
{
    int code = -1;
    QString out;
    QString err;
};

// One of the relay's commands, in this process, with the given configuration.
CommandRun command(const QStringList &arguments, const QString &config)
{
    CommandRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    Relay::CommandIo io{out, err, [](const QString &) -> std::optional<QByteArray> { return std::nullopt; }};
    run.code = Relay::runCommand(QStringList{QStringLiteral("vantor-admin-relay")} + arguments
                                     + QStringList{QStringLiteral("--config"), config},
                                 io);
    out.flush();
    err.flush();
    return run;
}

double msOf(qint64 ns)
{
    return double(ns) / 1e6;
}

void fleet(benchmark::State &state)
{
    RelayRig rig(RelayRig::Backend::PostgreSQL);
    if (!rig.unavailable().isEmpty()) {
        state.SkipWithError(qPrintable(rig.unavailable()));
        return;
    }
    const Relay::DatabaseUrl &url = rig.url();
    const QString database = QStringLiteral("postgresql://%1@/%2?host=%3").arg(url.user, url.databaseName, url.host);
    // The store is made once, before ten relays start on it.
    const Relay::StoreConnection store(url, QStringLiteral("bench-fleet"));
    if (!store.isOpen()) {
        state.SkipWithError(qPrintable(QStringLiteral("cannot make the store: ") + store.error()));
        return;
    }
    QSqlDatabase db = store.database();

    QTemporaryDir dir;
    const QString passwordFile = rig.passwordFile(ServerPassword);
    std::vector<std::unique_ptr<GameServer>> servers;
    std::vector<std::unique_ptr<RelayRun>> relays;
    for (int i = 0; i < Relays; ++i) {
        servers.push_back(std::make_unique<GameServer>(playerOf(i)));
        relays.push_back(std::make_unique<RelayRun>(dir.path(), i, database, servers.back()->port(), passwordFile));
    }
    for (int i = 0; i < Relays; ++i) {
        relays[i]->start();
        if (!spinUntil([&] { return servers[i]->loggedIn() || !relays[i]->running(); }, StartTimeoutMs, 50)
            || !servers[i]->loggedIn()) {
            std::fprintf(stderr, "%s", relays[i]->log().constData());
            state.SkipWithError("a relay did not log in to its game server");
            return;
        }
    }

    // The newest stored line of each server, through its (server, at) index.
    QStringList names;
    for (int i = 0; i < Relays; ++i)
        names << QStringLiteral("'%1'").arg(serverName(i));
    const QString newest = QStringLiteral("SELECT s.name, (SELECT line FROM server_lines l WHERE l.server = s.name "
                                          "ORDER BY at DESC, id DESC LIMIT 1) FROM unnest(ARRAY[%1]) AS s(name)")
                               .arg(names.join(u','));
    const auto pollStore = [&] {
        QSqlQuery query(db);
        if (!query.exec(newest)) {
            std::fprintf(stderr, "poll: %s\n", qPrintable(query.lastError().text()));
            return;
        }
        const qint64 now = nowNs();
        while (query.next()) {
            const int index = query.value(0).toString().right(2).toInt() - 1;
            const QByteArray line = query.value(1).toByteArray();
            if (index < 0 || index >= Relays || !line.startsWith("seq "))
                continue;
            const qint64 seq = line.mid(4, line.indexOf(':') - 4).toLongLong();
            std::vector<qint64> &seen = servers[index]->seenAt();
            while (qint64(seen.size()) <= seq)
                seen.push_back(now);
        }
    };

    QTimer sendTimer;
    sendTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sendTimer, &QTimer::timeout, [&] {
        for (const auto &server : servers)
            server->tick();
    });
    QTimer pollTimer;
    QObject::connect(&pollTimer, &QTimer::timeout, pollStore);

    for (auto _ : state) {
        for (const auto &server : servers)
            server->startSending();
        sendTimer.start(SendTickMs);
        pollTimer.start(DatabasePollMs);
        QTest::qWait(WarmUpMs + MeasureMs);

        // A ban made with the first relay's configuration, for each other
        // server's player in turn, while the lines go on.
        std::vector<double> afterCommit;
        std::vector<double> afterSighting;
        int beforeSighting = 0;
        int missed = 0;
        for (int i = 1; i < Relays; ++i) {
            const CommandRun ban =
                command({QStringLiteral("ban"), QStringLiteral("add"), QString::fromLatin1(playerOf(i)),
                         QStringLiteral("--reason"), QStringLiteral("bench")},
                        relays[0]->config());
            const qint64 committed = nowNs();
            if (ban.code != 0) {
                std::fprintf(stderr, "ban add: %s\n", qPrintable(ban.err));
                ++missed;
                continue;
            }
            GameServer &server = *servers[i];
            if (!spinUntil([&] { return server.kickAt(playerOf(i)) >= 0; }, KickTimeoutMs, 5)) {
                ++missed;
                continue;
            }
            const qint64 kick = server.kickAt(playerOf(i));
            afterCommit.push_back(msOf(kick - committed));
            const auto next = std::find_if(server.blocksAt().cbegin(), server.blocksAt().cend(),
                                           [&](qint64 at) { return at >= committed; });
            if (next == server.blocksAt().cend() || *next > kick)
                ++beforeSighting;  // the relay kicked on the ban's news, from the block it had
            else
                afterSighting.push_back(msOf(kick - *next));
            QTest::qWait(500);
        }

        for (const auto &server : servers)
            server->stopSending();
        sendTimer.stop();
        spinUntil(
            [&] {
                return std::all_of(servers.cbegin(), servers.cend(),
                                   [](const auto &s) { return s->seenAt().size() >= s->sentAt().size(); });
            },
            CatchUpMs, DatabasePollMs);
        pollTimer.stop();

        // Lines sent after the warm-up, until the bans began.
        std::vector<double> stored;
        qint64 missing = 0;
        const qint64 warm = qint64(WarmUpMs) * LinesPerSecond / 1000;
        const qint64 last = warm + qint64(MeasureMs) * LinesPerSecond / 1000;
        for (const auto &server : servers) {
            for (qint64 seq = warm; seq < last && seq < qint64(server->sentAt().size()); ++seq) {
                if (seq < qint64(server->seenAt().size()))
                    stored.push_back(msOf(server->seenAt()[seq] - server->sentAt()[seq]));
                else
                    ++missing;
            }
        }
        const Percentiles lines = percentiles(stored);
        state.counters["lines_timed"] = double(stored.size());
        state.counters["lines_not_stored"] = double(missing);
        state.counters["stored_p50_ms"] = lines.p50;
        state.counters["stored_p99_ms"] = lines.p99;
        state.counters["stored_max_ms"] = lines.max;

        const Percentiles kicks = percentiles(afterCommit);
        state.counters["kicks"] = double(afterCommit.size());
        state.counters["kicks_missed"] = double(missed);
        state.counters["kick_after_commit_p50_ms"] = kicks.p50;
        state.counters["kick_after_commit_max_ms"] = kicks.max;
        state.counters["kicks_before_next_block"] = double(beforeSighting);
        state.counters["kick_after_next_block_max_ms"] = percentiles(afterSighting).max;

        // What the relays hold open on the database (this process: one).
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"))
            && query.next())
            state.counters["connections_per_relay"] = double(query.value(0).toLongLong() - 1) / Relays;
        if (query.exec(QStringLiteral("SELECT count(*), pg_total_relation_size('server_lines'), "
                                      "pg_database_size(current_database()) FROM server_lines"))
            && query.next()) {
            const double rows = query.value(0).toDouble();
            state.counters["stored_lines"] = rows;
            state.counters["bytes_per_line"] = rows > 0 ? query.value(1).toDouble() / rows : 0;
            state.counters["database_MB"] = query.value(2).toDouble() / 1e6;
        }

        // One line's search over every server's lines, and over one server's.
        const QString pattern = QStringLiteral("seq %1:").arg(warm + 1234);
        const auto grep = [&](const QStringList &which) {
            std::vector<double> runs;
            qsizetype found = 0;
            for (int run = 0; run < GrepRuns; ++run) {
                const qint64 started = nowNs();
                const CommandRun out = command(
                    QStringList{QStringLiteral("log"), QStringLiteral("--grep"), pattern} + which, relays[0]->config());
                runs.push_back(msOf(nowNs() - started));
                found = out.out.count(u'\n');
            }
            state.counters[which.size() == 1 ? "grep_all_found" : "grep_one_found"] = double(found);
            return percentiles(runs).p50;
        };
        state.counters["grep_all_servers_ms"] = grep({QStringLiteral("--all-servers")});
        state.counters["grep_one_server_ms"] = grep({QStringLiteral("--server"), serverName(Relays - 1)});
    }
}

}  // namespace

BENCHMARK(fleet)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    fleetClock.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
