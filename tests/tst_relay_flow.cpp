// SPDX-License-Identifier: GPL-3.0-or-later
// The relay under load, as a process in front of a game server of the
// test's own: bursts from the server, floods from an admin, a server that
// stops reading, and a log nobody reads. Every line the server sends reaches
// every admin who reads and the store; only the flooder is cut off.

#include "admin/ProtocolLines.h"
#include "support/LoopbackPeer.h"
#include "support/ProtocolClient.h"
#include "support/RelayProcess.h"
#include "support/RelayTeam.h"
#include "support/SlowReaderPeer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using TestSupport::LoopbackPeer;
using TestSupport::ProtocolClient;
using TestSupport::RelayProcess;
using TestSupport::RelayRig;
using TestSupport::SlowReaderPeer;

namespace {

constexpr int ReplyTimeoutMs = 10000;
// A 2 MB burst through the relay to three readers, with room for a busy machine.
constexpr int BurstTimeoutMs = 60000;
// The relay's back-off after a lost connection (1 s) and the login's settling.
constexpr int ReconnectTimeoutMs = 15000;
// A server that takes nothing: refused after 5 s, given up after 20 s.
constexpr int StuckTimeoutMs = 15000;
constexpr int StallTimeoutMs = 40000;
constexpr int SettleWaitMs = 2000;

const QByteArray Unreachable = "The relay cannot reach the game server; commands are not sent until it is back.";
const QByteArray Back = "The relay has reached the game server again.";
const QByteArray NotSentPrefix = "Not sent, the game server is unreachable: ";

using Member = TestSupport::RelayMember;
using TestSupport::Alice;
using TestSupport::Bob;
using TestSupport::logLine;
using TestSupport::Vera;

// Numbered lines, each unlike the next, of about `width` bytes.
QList<QByteArray> numberedLines(const QByteArray &prefix, int count, int width)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i) {
        QByteArray line = prefix + QByteArray::number(i).rightJustified(6, '0') + ' ';
        lines.append(line + QByteArray(std::max<qsizetype>(0, width - line.size()), char('a' + i % 26)));
    }
    return lines;
}

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + "\r\n";
    return bytes;
}

qsizetype countStarting(const QList<QByteArray> &lines, const QByteArray &start)
{
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray &line) { return line.startsWith(start); });
}

// The lines from `first` on, in order, and nothing between them.
bool receivedInOrder(const QList<QByteArray> &received, const QList<QByteArray> &sent)
{
    const qsizetype first = received.indexOf(sent.first());
    return first >= 0 && received.mid(first, sent.size()) == sent;
}

}  // namespace

class TestRelayFlow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void serverBurstReachesEveryReaderAndTheStore();
    void floodIsCutOffAndToldWhyWhileTheOthersStay();
    void linesRightAfterEachLoginAreAllRelayedAndStored();
    void serverThatStopsReadingIsNoticedWithoutPolls();
    void stalledLogDoesNotStopTheRelay();

private:
    void startRelayAt(quint16 serverPort, int pollSeconds = 0);
    std::unique_ptr<ProtocolClient> admin(const Member &member);
    QStringList storedLog();

    std::unique_ptr<RelayProcess> m_relay;
};

void TestRelayFlow::cleanup()
{
    m_relay.reset();
}

void TestRelayFlow::startRelayAt(quint16 serverPort, int pollSeconds)
{
    m_relay = std::make_unique<RelayProcess>(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(m_relay->unavailable().isEmpty(), qPrintable(m_relay->unavailable()));
    QVERIFY(m_relay->configure(serverPort, "pw", pollSeconds));
    for (const Member &member : {Alice, Bob, Vera})
        QVERIFY(m_relay->addUser(member.name, member.role, member.password));
    QVERIFY2(m_relay->start(), qPrintable(m_relay->log().join(u'\n')));
}

// Logged in once the relay says so (a server of the test's own may greet nobody).
std::unique_ptr<ProtocolClient> TestRelayFlow::admin(const Member &member)
{
    const int before = m_relay->count(logLine(member.name + QStringLiteral(" (")));
    auto client = std::make_unique<ProtocolClient>(m_relay->port(), member.login());
    if (!QTest::qWaitFor([&] { return m_relay->count(logLine(member.name + QStringLiteral(" ("))) > before; },
                         ReplyTimeoutMs))
        qWarning("%s did not get in: %s", qPrintable(member.name), qPrintable(m_relay->log().join(u'\n')));
    return client;
}

QStringList TestRelayFlow::storedLog()
{
    const RelayRig::Output output = m_relay->rig().run({QStringLiteral("log")});
    if (output.code != 0)
        qWarning("%s", qPrintable(output.err));
    return output.out.split(u'\n', Qt::SkipEmptyParts);
}

void TestRelayFlow::serverBurstReachesEveryReaderAndTheStore()
{
    LoopbackPeer server;
    startRelayAt(server.port());
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);
    const auto vera = admin(Vera);

    // 2 MB at once: far more than any one admin's queue takes before the
    // relay waits for them.
    const QList<QByteArray> burst = numberedLines("burst ", 16 * 1024, 128);
    server.send(joined(burst));
    for (const auto *reader : {alice.get(), bob.get(), vera.get()}) {
        QVERIFY(QTest::qWaitFor([&] { return reader->lines().endsWith(burst.last()) || reader->isClosed(); },
                                BurstTimeoutMs));
        QVERIFY(!reader->isClosed());
        QVERIFY(receivedInOrder(reader->lines(), burst));
    }
    QCOMPARE(m_relay->count(logLine(QStringLiteral("cut off"))), 0);
    QTRY_COMPARE_WITH_TIMEOUT(storedLog().filter(QStringLiteral("burst ")).size(), burst.size(), ReplyTimeoutMs);
}

void TestRelayFlow::floodIsCutOffAndToldWhyWhileTheOthersStay()
{
    LoopbackPeer server;
    startRelayAt(server.port());
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);
    const auto vera = admin(Vera);

    // 200 lines of 16 KB: within the lines' allowance, far beyond the bytes'.
    const QList<QByteArray> flood = numberedLines("say ", 200, 16000);
    for (const QByteArray &line : flood)
        alice->send(line);
    QVERIFY(alice->waitForClosed());
    QVERIFY2(
        std::any_of(alice->lines().cbegin(), alice->lines().cend(),
                    [](const QByteArray &line) { return line.startsWith(Admin::ProtocolLines::RelayCutOffPrefix); }),
        qPrintable(QString::fromUtf8(alice->lines().join('\n').left(2000))));
    QVERIFY(m_relay->waitForLog(QRegularExpression(QStringLiteral("alice logged out \\(cut off: more than "))));

    // The others heard the part that was sent, and stay.
    server.sendLine("after the flood");
    for (auto *other : {bob.get(), vera.get()}) {
        QVERIFY(other->waitForLine("after the flood"));
        QVERIFY(!other->isClosed());
    }
    const qsizetype echoed = countStarting(bob->lines(), "alice: say ");
    QVERIFY(echoed > 0);
    QVERIFY(echoed < flood.size());
    QCOMPARE(countStarting(vera->lines(), "alice: say "), echoed);
    QTRY_COMPARE(countStarting(server.lines(), "say "), echoed);
}

// The server talks from the first moment of each connection: nothing it says
// before the relay counts itself logged in is lost.
void TestRelayFlow::linesRightAfterEachLoginAreAllRelayedAndStored()
{
    LoopbackPeer server;
    startRelayAt(server.port());
    QVERIFY(server.waitForLines(1));
    const QList<QByteArray> first = numberedLines("first connection ", 200, 40);
    server.send(joined(first));
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    QTRY_COMPARE_WITH_TIMEOUT(storedLog().filter(QStringLiteral("first connection ")).size(), first.size(),
                              ReplyTimeoutMs);

    // An admin already in when the relay connects again hears all of it.
    const auto alice = admin(Alice);
    server.closeClient();
    QVERIFY(alice->waitForLine(Unreachable));
    QVERIFY(QTest::qWaitFor([&] { return server.connectionCount() == 2 && server.lines().size() >= 1; },
                            ReconnectTimeoutMs));
    const QList<QByteArray> second = numberedLines("second connection ", 200, 40);
    server.send(joined(second));
    QVERIFY(alice->waitForLine(second.last(), ReconnectTimeoutMs));
    QVERIFY(receivedInOrder(alice->lines(), second));
    QVERIFY(alice->lines().contains(Back));
    QTRY_COMPARE_WITH_TIMEOUT(storedLog().filter(QStringLiteral("second connection ")).size(), second.size(),
                              ReplyTimeoutMs);
}

void TestRelayFlow::serverThatStopsReadingIsNoticedWithoutPolls()
{
    SlowReaderPeer server(0);
    startRelayAt(server.port(), 0);
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);

    // More than the system's buffers hold for a server that reads nothing.
    const QList<QByteArray> lines = numberedLines("say ", 28, 16000);
    for (const QByteArray &line : lines)
        alice->send(line);
    QVERIFY(
        QTest::qWaitFor([&] { return countStarting(bob->lines(), "alice: say ") == lines.size(); }, ReplyTimeoutMs));

    // Soon nothing more is taken, and nothing is answered as sent.
    bool refused = false;
    for (int i = 0; i < StuckTimeoutMs / 500 && !refused; ++i) {
        const QByteArray probe = "say probe " + QByteArray::number(i);
        bob->send(probe);
        refused = bob->waitForLine(NotSentPrefix + probe, 500);
    }
    QVERIFY(refused);
    // What was answered as sent is what the others heard and the store kept.
    const qsizetype echoed = countStarting(alice->lines(), "bob: say probe");
    QTRY_COMPARE_WITH_TIMEOUT(storedLog().filter(QStringLiteral("bob: say probe")).size(), echoed, ReplyTimeoutMs);

    // Then the connection is given up, the admins are told, and it is made anew.
    QVERIFY(alice->waitForLine(Unreachable, StallTimeoutMs));
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("it has taken none of the last"))));
    QVERIFY(!alice->isClosed());
    QVERIFY(!bob->isClosed());
}

// The relay's stderr is a pipe that nobody reads: once it is full, the relay
// goes on relaying.
void TestRelayFlow::stalledLogDoesNotStopTheRelay()
{
    LoopbackPeer server;
    m_relay = std::make_unique<RelayProcess>(QStringLiteral(VANTOR_RELAY));
    QVERIFY2(m_relay->unavailable().isEmpty(), qPrintable(m_relay->unavailable()));
    QVERIFY(m_relay->configure(server.port(), "pw", 0));
    QVERIFY(m_relay->addUser(Alice.name, Alice.role, Alice.password));
    QVERIFY(m_relay->addUser(Bob.name, Bob.role, Bob.password));

    int log[2];
    QVERIFY(::pipe2(log, O_CLOEXEC) == 0);
    QProcess relay;
    relay.setChildProcessModifier([writeEnd = log[1]] { ::dup2(writeEnd, STDERR_FILENO); });
    relay.start(QStringLiteral(VANTOR_RELAY),
                {QStringLiteral("run"), QStringLiteral("--config"), m_relay->rig().configPath()});
    ::close(log[1]);
    const auto closeLog = qScopeGuard([&] {
        relay.kill();
        relay.waitForFinished();
        ::close(log[0]);
    });
    QVERIFY(server.waitForClient(ReplyTimeoutMs));
    server.sendLine("Welcome, admin.");
    // Its log unread, the relay cannot say when its login has settled (a second).
    QTest::qWait(SettleWaitMs);

    const auto loggedIn = [&](const ProtocolClient &client) {
        return QTest::qWaitFor([&] { return client.lines().contains("Welcome, admin."); }, ReplyTimeoutMs);
    };
    ProtocolClient alice(m_relay->port(), Alice.login());
    ProtocolClient bob(m_relay->port(), Bob.login());
    QVERIFY(loggedIn(alice));
    QVERIFY(loggedIn(bob));

    // Every command is logged: 150 of 1 KB fill the pipe twice over.
    const QList<QByteArray> commands = numberedLines("say ", 150, 1000);
    for (const QByteArray &command : commands)
        alice.send(command);
    QVERIFY2(server.waitForLines(1 + commands.size(), ReplyTimeoutMs),
             qPrintable(QStringLiteral("%1 lines reached the server").arg(server.lines().size())));
    QVERIFY(bob.waitForLine("alice: " + commands.last()));

    server.sendLine("still relaying");
    QVERIFY(alice.waitForLine("still relaying"));
    QVERIFY(bob.waitForLine("still relaying"));
    ProtocolClient late(m_relay->port(), Bob.login());
    QVERIFY(loggedIn(late));
}

QTEST_MAIN(TestRelayFlow)
#include "tst_relay_flow.moc"
