// SPDX-License-Identifier: GPL-3.0-or-later
// The relay as it runs: the relay and the demo game server as separate
// processes, admins on real sockets in front of it.

#include "admin/ProtocolLines.h"
#include "demo-server/DemoMatch.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/DemoServerProcess.h"
#include "support/LoopbackPeer.h"
#include "support/ProtocolClient.h"
#include "support/RelayProcess.h"
#include "support/RelayTeam.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using Demo::DemoMatch;
using TestSupport::DemoServerProcess;
using TestSupport::LoopbackPeer;
using TestSupport::ProtocolClient;
using TestSupport::RelayProcess;
using TestSupport::RelayRig;

namespace {

// Runs the built relay program between a game server and admins on real sockets and checks what
// each side sees. A fresh demo server is up before each test; startRelay or startRelayAt then
// configures a relay, adds three users and starts it, and admin logs one of them in. Lines go from
// a client through the relay to the server and back, and the tests compare the clients' lines and
// blocks, both programs' logs and the rows that relayCommand prints. One test puts a LoopbackPeer
// in the server's place, to decide itself when answers come.
constexpr int ReplyTimeoutMs = 10000;
// Back-off after a restart (1 s, 2 s, 4 s, ...) and the login's settling, with room.
constexpr int ReconnectTimeoutMs = 20000;
// Ten seconds for a silent connection, with room for a busy machine.
constexpr int SquatterTimeoutMs = 16000;
// A late status block is answered from the held one after five seconds.
constexpr int LateAnswerTimeoutMs = 8000;
// The demo server and the DemoMatch objects built in the tests share this seed, so a test can tell
// which players to expect.
constexpr quint32 Seed = 4711;
const QString DemoPassword = QStringLiteral("open sesame");
// Reads DemoPassword while it is being initialised and so has to stay below it: within one file
// such constants are initialised in the order they stand.
const DemoServerProcess::Options DemoOptions{QStringLiteral(VANTOR_DEMO_SERVER), Seed, DemoPassword};

const QByteArray Rejection = "Invalid server password. Cannot login.";
const QByteArray LockedOut = "Too many failed logins. Try again later.";
const QByteArray Unreachable = "The relay cannot reach the game server; commands are not sent until it is back.";
const QByteArray Back = "The relay has reached the game server again.";
const QByteArray NoStatus = "No status: the game server is unreachable and the relay holds no status yet.";
const QByteArray Kick = "/kick Nobody";
// Belongs to the name in Kick; change them together. Tests also use this answer as a marker: once
// it has come, what was sent earlier on the same connection has come too.
const QByteArray KickAnswer = "No player named Nobody is on the server.";

using Member = TestSupport::RelayMember;
using TestSupport::Alice;
using TestSupport::Bob;
using TestSupport::logLine;
using TestSupport::Vera;

// Looks only at what has arrived so far and does not wait; callers that need to wait poll it.
bool hasLineStarting(const ProtocolClient &client, const QByteArray &start)
{
    return std::any_of(client.lines().cbegin(), client.lines().cend(),
                       [&](const QByteArray &line) { return line.startsWith(start); });
}

}  // namespace

// Holds the two processes a test works with. Either can be null: m_relay until a start helper has
// run, m_server while a test has the game server down.
class TestRelayRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serverLinesReachEveryAdminAndCommandsAreNamed();
    void statusBlocksReachOnlyTheirAskers();
    void concurrentRefreshesShareOneRequestAndLateOnesGetTheHeldBlock();
    void farewellEndsOnlyThatSession();
    void wrongLoginsGetTheConsolesLine_data();
    void wrongLoginsGetTheConsolesLine();
    void fiveFailuresLockTheNameOut();
    void silentConnectionsTimeOutAndNeverKeepAnAdminOut();
    void deniedCommands_data();
    void deniedCommands();
    void overlongLinesAndFloodsCutOffOnlyThatAdmin_data();
    void overlongLinesAndFloodsCutOffOnlyThatAdmin();
    void reconnectsAfterTheServerRestarts();
    void waitsWhileAnotherAdminHoldsTheSeat();
    void aRejectedRelayPasswordEndsTheRelayWithStatus3();
    void linesFlowWhileTheStoreIsGoneAndAreKeptAfter();
    void aDeletedStoreLocksNobodyOutAndLosesNoLine();
    void sigtermLeavesTheServerWithTheFarewell();
    void queryEndsQuietlyWhenItsReaderGoes();

private:
    // The relay in front of the demo server, with alice, bob and vera.
    void startRelay(const QByteArray &serverPassword = DemoPassword.toUtf8());
    void startRelayAt(quint16 serverPort, const QByteArray &serverPassword);
    // A logged-in admin: the server's greeting has come through.
    std::unique_ptr<ProtocolClient> admin(const Member &member);
    QStringList relayCommand(const QStringList &arguments);

    std::unique_ptr<DemoServerProcess> m_server;
    std::unique_ptr<RelayProcess> m_relay;
};

// Qt Test calls this before each test function and before each row of its data, so counts in the
// server's log start from nothing. The relay is not started here, because some tests need another
// server or password, or the seat taken first.
void TestRelayRun::init()
{
    m_server = std::make_unique<DemoServerProcess>(DemoOptions);
    QVERIFY(m_server->start());
}

// Runs after a failed test as well. The relay goes first, so that it does not see its game server
// vanish and start to reconnect while it is being taken down.
void TestRelayRun::cleanup()
{
    m_relay.reset();
    m_server.reset();
}

void TestRelayRun::startRelay(const QByteArray &serverPassword)
{
    startRelayAt(m_server->port(), serverPassword);
    // A QVERIFY that fails inside startRelayAt returns from that helper only. Without this check
    // the wait below would go on for a relay that never started.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
}

// Does not wait for the login to the game server, for tests where that comes late or is refused.
// The users are in the store before the relay starts, so they can log in as soon as it listens.
void TestRelayRun::startRelayAt(quint16 serverPort, const QByteArray &serverPassword)
{
    m_relay = std::make_unique<RelayProcess>(QStringLiteral(VANTOR_RELAY));
    // unavailable gives the reason the relay cannot be run here; empty means it can.
    QVERIFY2(m_relay->unavailable().isEmpty(), qPrintable(m_relay->unavailable()));
    QVERIFY(m_relay->configure(serverPort, serverPassword));
    for (const Member &member : {Alice, Bob, Vera})
        QVERIFY(m_relay->addUser(member.name, member.role, member.password));
    QVERIFY2(m_relay->start(), qPrintable(m_relay->log().join(u'\n')));
}

std::unique_ptr<ProtocolClient> TestRelayRun::admin(const Member &member)
{
    auto client = std::make_unique<ProtocolClient>(m_relay->port(), member.login());
    // QVERIFY returns without a value and cannot stand in a function that returns one, so a failed
    // login only warns here and shows in the caller's own checks. The text is the demo server's
    // greeting: a test with another server has to make its clients itself.
    if (!QTest::qWaitFor([&] { return hasLineStarting(*client, "Welcome, admin."); }, ReplyTimeoutMs))
        qWarning("%s did not get in: %s", qPrintable(member.name), qPrintable(m_relay->log().join(u'\n')));
    return client;
}

// Runs the relay program once more as a short command and gives its output line by line, without
// the empty lines. A failing command only warns, so the caller sees it as rows that are missing.
// The serving relay need not be up: the SIGTERM test reads the audit after it has ended.
QStringList TestRelayRun::relayCommand(const QStringList &arguments)
{
    const RelayRig::Output output = m_relay->rig().run(arguments);
    if (output.code != 0)
        qWarning("%s", qPrintable(output.err));
    return output.out.split(u'\n', Qt::SkipEmptyParts);
}

void TestRelayRun::serverLinesReachEveryAdminAndCommandsAreNamed()
{
    startRelay();
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);
    const auto vera = admin(Vera);

    alice->send(Kick);
    for (auto *client : {alice.get(), bob.get(), vera.get()})
        QVERIFY(client->waitForLine(KickAnswer));
    for (const auto *other : {bob.get(), vera.get()}) {
        // Who did it comes first, then what the server said.
        const qsizetype named = other->lines().indexOf("alice: " + Kick);
        QVERIFY(named >= 0);
        QVERIFY(named < other->lines().indexOf(KickAnswer));
    }
    // alice typed the command herself, so only the others are told who did it.
    QVERIFY(!alice->lines().contains("alice: " + Kick));
    // count compares whole entries, so the command reached the server once and without "alice: "
    // in front.
    QCOMPARE(m_server->log().count(QStringLiteral("received: \"/kick Nobody\"")), 1);

    // Stored with who sent it, and the server's answer after it (written within a second or so).
    QTRY_COMPARE_WITH_TIMEOUT(
        relayCommand({QStringLiteral("log")}).filter(QStringLiteral(" alice: /kick Nobody")).size(), 1, ReplyTimeoutMs);
    // Three admins saw the answer, but it is one line from the server and so one row.
    QCOMPARE(relayCommand({QStringLiteral("log")}).filter(QString::fromLatin1(KickAnswer)).size(), 1);
}

void TestRelayRun::statusBlocksReachOnlyTheirAskers()
{
    startRelay();
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);
    const auto vera = admin(Vera);

    alice->send("REFRESH");
    // A viewer may ask for the status, though not send /kick, as deniedCommands shows.
    vera->send("REFRESH");
    QVERIFY(alice->waitForBlocks(1));
    QVERIFY(vera->waitForBlocks(1));
    // A line after the blocks has reached bob: a block for him would have come before it.
    alice->send(Kick);
    QVERIFY(bob->waitForLine(KickAnswer));
    QCOMPARE(bob->blocks(), 0);
    QCOMPARE(alice->blocks(), 1);
    QCOMPARE(vera->blocks(), 1);
    // A request for the status is not made known to the others, with or without the asker's name,
    // unlike the /kick in the test above.
    QVERIFY(!bob->lines().contains("REFRESH"));
    QVERIFY(!bob->lines().contains("alice: REFRESH"));

    // The players in the block are on record.
    QTRY_VERIFY_WITH_TIMEOUT(relayCommand({QStringLiteral("players")}).size() == DemoMatch(Seed).players().size(),
                             ReplyTimeoutMs);
}

// A game server of the test's own holds the answer back, so that both
// requests are in before it comes, and then keeps it too long.
void TestRelayRun::concurrentRefreshesShareOneRequestAndLateOnesGetTheHeldBlock()
{
    LoopbackPeer server;
    startRelayAt(server.port(), "pw");
    QVERIFY(server.waitForLines(1));
    QCOMPARE(server.lines().first(), QByteArray("pw"));
    server.sendLine("Hello from the test server.");
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    ProtocolClient alice(m_relay->port(), Alice.login());
    ProtocolClient bob(m_relay->port(), Bob.login());
    ProtocolClient vera(m_relay->port(), Vera.login());
    for (auto *client : {&alice, &bob, &vera})
        QVERIFY(client->waitForLine("Hello from the test server."));

    alice.send("REFRESH");
    bob.send("REFRESH");
    bob.send("REFRESH");  // asked twice, answered twice, as the server itself would
    QVERIFY(server.waitForLines(2));
    QTest::qWait(300);  // the others' requests reach the relay
    // Three requests from two admins are in and one has gone out; the other two joined it.
    QCOMPARE(server.lines().count("REFRESH"), 1);

    const QByteArray block = Demo::toBytes(Demo::encodeRefreshBlock(DemoMatch(Seed).blockContent()));
    // On the wire a status is a REFRESH line followed by the bare bytes of the block.
    server.send("REFRESH\r\n" + block);
    QVERIFY(alice.waitForBlocks(1));
    QVERIFY(bob.waitForBlocks(2));
    QCOMPARE(alice.lastBlock(), Demo::encodeRefreshBlock(DemoMatch(Seed).blockContent()));

    // Unanswered for five seconds: the held block answers; the late one is only kept.
    alice.send("REFRESH");
    QVERIFY(server.waitForLines(3));
    // The server has sent nothing new, so this second block is the one the relay kept from the
    // first answer. It comes after about five seconds, within the eight allowed.
    QVERIFY(alice.waitForBlocks(2, LateAnswerTimeoutMs));
    // The held block's time stands between the prefix and the reason, so only the two ends of the
    // line are compared.
    QVERIFY(std::any_of(alice.lines().cbegin(), alice.lines().cend(), [](const QByteArray &line) {
        return line.startsWith(Admin::ProtocolLines::RelayHeldStatusPrefix)
            && line.endsWith(": " + Admin::ProtocolLines::RelayHeldLate);
    }));
    server.send("REFRESH\r\n" + block);
    // Follows the late block on the same connection. Once alice has this line, a block passed on
    // to her would have been counted already, so 2 is final.
    server.sendLine("after the late block");
    QVERIFY(alice.waitForLine("after the late block"));
    QCOMPARE(alice.blocks(), 2);
    QCOMPARE(bob.blocks(), 2);
    QCOMPARE(vera.blocks(), 0);
}

void TestRelayRun::farewellEndsOnlyThatSession()
{
    startRelay();
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);

    // This is how an admin takes leave of the game server. Passed on, it would end the one session
    // that the relay holds for everybody, so the relay has to keep it to itself.
    alice->send("Admin disconnected");
    QVERIFY(alice->waitForClosed());
    bob->send(Kick);
    // Shows that the shared session still stands. It also comes before the server's log is
    // searched, which gives a farewell passed on by mistake time to turn up there.
    QVERIFY(bob->waitForLine(KickAnswer));
    QVERIFY(!m_server->logged(QStringLiteral("received: \"Admin disconnected\"")));
    QVERIFY(!m_server->logged(QRegularExpression(QStringLiteral("admin connection from .* closed"))));
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("alice logged out (farewell)"))));
}

// These logins are met with the same line, so the answer does not tell a wrong password from an
// unknown name. The last row's password opens the game server, but not the relay.
void TestRelayRun::wrongLoginsGetTheConsolesLine_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::newRow("wrong password") << QByteArray("alice:bob-pass-22");
    QTest::newRow("unknown name") << QByteArray("mallory:alice-pass-1");
    QTest::newRow("no name") << QByteArray("alice-pass-1");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("the server's own password") << DemoPassword.toUtf8();
}

void TestRelayRun::wrongLoginsGetTheConsolesLine()
{
    QFETCH(QByteArray, login);
    startRelay();
    ProtocolClient client(m_relay->port(), login);
    QVERIFY(client.waitForClosed());
    // The whole list is compared: no greeting or other server line reaches a client that is not
    // logged in.
    QCOMPARE(client.lines(), QList<QByteArray>{Rejection});
    // The password typed is in no log line.
    const QByteArray password = login.mid(login.indexOf(':') + 1);
    // Without a colon indexOf gives -1 and mid(0) is the whole line, so "alice-pass-1" is searched
    // for as it stands, while "alice:bob-pass-22" leaves "bob-pass-22". The empty login leaves
    // nothing to search for.
    if (!password.isEmpty())
        QVERIFY(m_relay->count(logLine(QString::fromUtf8(password))) == 0);
}

void TestRelayRun::fiveFailuresLockTheNameOut()
{
    startRelay();
    // The fifth failure still gets the usual rejection; the lock shows from the sixth login on.
    // The clients run one after the other, so the failures are in before the right password is
    // tried.
    for (int i = 0; i < 5; ++i) {
        ProtocolClient wrong(m_relay->port(), "alice:guess-" + QByteArray::number(i));
        QVERIFY(wrong.waitForClosed());
        QCOMPARE(wrong.lines(), QList<QByteArray>{Rejection});
    }
    // Now even the right password is not checked, for alice; bob, from the
    // same address, is not kept out by her typos.
    ProtocolClient right(m_relay->port(), Alice.login());
    QVERIFY(right.waitForClosed());
    QCOMPARE(right.lines(), QList<QByteArray>{LockedOut});
    const auto bob = admin(Bob);
    QVERIFY(!bob->isClosed());

    int failures = 0;
    int lockOuts = 0;
    // The audit is read afresh on each try, as its rows may be written after the clients have
    // their answer. Both counts are set back first, or they would add up over the tries. Exactly
    // five failures also means that the sixth login, turned away unchecked, is not recorded as
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            failures = lockOuts = 0;
            for (const QString &line : relayCommand({QStringLiteral("audit"), QStringLiteral("--json")})) {
                const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
                failures += row.value(QStringLiteral("event")) == QStringLiteral("failure");
                lockOuts += row.value(QStringLiteral("event")) == QStringLiteral("lockout");
            }
            return failures == 5 && lockOuts == 1;
        }(),
        ReplyTimeoutMs);
}

void TestRelayRun::silentConnectionsTimeOutAndNeverKeepAnAdminOut()
{
    startRelay();
    std::vector<std::unique_ptr<QTcpSocket>> squatters;
    for (int i = 0; i < 8; ++i) {
        squatters.push_back(std::make_unique<QTcpSocket>());
        squatters.back()->connectToHost(QHostAddress::LocalHost, m_relay->port());
    }
    // Lets alice come only when none of the eight is still connecting. A socket that the relay has
    // closed by then passes too.
    QTRY_VERIFY(std::all_of(squatters.cbegin(), squatters.cend(),
                            [](const auto &socket) { return socket->state() != QAbstractSocket::ConnectingState; }));
    const auto alice = admin(Alice);
    QVERIFY(hasLineStarting(*alice, "Welcome, admin."));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(squatters.cbegin(), squatters.cend(),
                    [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; }),
        SquatterTimeoutMs);
    // alice has sent nothing since her login either, so the time limit ends only connections that
    // have not logged in.
    QVERIFY(!alice->isClosed());
}

void TestRelayRun::deniedCommands_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("moderator, a denied prefix")
        << Bob.name << QByteArray("SHUTDOWN") << QByteArray("Not allowed for moderator: SHUTDOWN");
    // The prefix matches whatever its case, but the answer repeats the line as it was typed.
    QTest::newRow("moderator, the prefix in lower case")
        << Bob.name << QByteArray("shutdown now") << QByteArray("Not allowed for moderator: shutdown now");
    // It is the role that is refused here: other tests send the same command as alice and as bob,
    // and it goes through.
    QTest::newRow("viewer, a command") << Vera.name << Kick << QByteArray("Not allowed for viewer: " + Kick);
}

void TestRelayRun::deniedCommands()
{
    QFETCH(QString, who);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    startRelay();
    const auto alice = admin(Alice);
    const auto sender = admin(who == Bob.name ? Bob : Vera);

    sender->send(line);
    QVERIFY(sender->waitForLine(answer));
    // Not sent, and nobody else hears of it.
    alice->send("/kick Nemo");
    // The sender has its refusal by now, so a line naming the denied command would have reached
    // alice before this answer.
    QVERIFY(alice->waitForLine("No player named Nemo is on the server."));
    QVERIFY(!hasLineStarting(*alice, who.toUtf8() + ": "));
    QVERIFY(!m_server->logged(QStringLiteral("received: \"%1\"").arg(QString::fromUtf8(line))));
    // Fields are parted by tabs, the event first and then the name. The tabs in the pattern keep
    // either from matching inside another field.
    QTRY_VERIFY_WITH_TIMEOUT(relayCommand({QStringLiteral("audit")})
                                     .filter(QRegularExpression(QStringLiteral("\\tdenied\\t%1\\t").arg(who)))
                                     .size()
                                 == 1,
                             ReplyTimeoutMs);
}

void TestRelayRun::overlongLinesAndFloodsCutOffOnlyThatAdmin_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    // One byte over the limit, so that the limit itself is tested.
    QTest::newRow("a line over 16384 bytes") << QList<QByteArray>{QByteArray(16385, 'x')};
    // REFRESH is something a viewer may send, so it is the number of lines that gets vera cut off
    // and not a refused command.
    QTest::newRow("a flood of lines") << QList<QByteArray>(500, "REFRESH");
}

void TestRelayRun::overlongLinesAndFloodsCutOffOnlyThatAdmin()
{
    QFETCH(QList<QByteArray>, lines);
    startRelay();
    const auto alice = admin(Alice);
    const auto vera = admin(Vera);

    for (const QByteArray &line : lines)
        vera->send(line);
    QVERIFY(vera->waitForClosed());
    QVERIFY(m_relay->waitForLog(QRegularExpression(QStringLiteral("vera logged out \\(cut off: "))));
    alice->send(Kick);
    QVERIFY(alice->waitForLine(KickAnswer));
    // The blocks that vera's flood may have brought are not for alice.
    QCOMPARE(alice->blocks(), 0);
    QVERIFY(!alice->isClosed());
    // Requests on their way are shared and the flooder is cut off: the game
    // server hears a fraction of the flood.
    QVERIFY(m_server->log().count(QStringLiteral("received: \"REFRESH\"")) < 100);
}

void TestRelayRun::reconnectsAfterTheServerRestarts()
{
    startRelay();
    const auto alice = admin(Alice);
    // Has to be read before the server is destroyed. The relay is configured for this port, so the
    // new server must listen on it again.
    const quint16 port = m_server->port();

    m_server.reset();  // killed: no farewell, no close from the server's side that it chose
    QVERIFY(alice->waitForLine(Unreachable));
    alice->send(Kick);
    QVERIFY(alice->waitForLine("Not sent, the game server is unreachable: " + Kick));
    alice->send("REFRESH");
    // Nobody has asked for a status since this relay started, so it holds no block to answer with.
    // The second outage below shows the other case.
    QVERIFY(alice->waitForLine(NoStatus));

    m_server = std::make_unique<DemoServerProcess>(DemoOptions);
    QVERIFY(m_server->start({QStringLiteral("--port"), QString::number(port)}));
    QVERIFY(alice->waitForLine(Back, ReconnectTimeoutMs));
    // However often the relay has tried in the meantime, an outage is announced once.
    QCOMPARE(alice->lines().count(Unreachable), 1);
    alice->send(Kick);
    QVERIFY(alice->waitForLine(KickAnswer));
    alice->send("REFRESH");
    // Besides showing that the server answers again, this gives the relay the block it falls back
    // on in the second outage.
    QVERIFY(alice->waitForBlocks(1));

    // Gone again: now the block held answers, said to be one, with its time.
    m_server.reset();
    // The first outage's line is still among those received, so the second has to be counted.
    QVERIFY(QTest::qWaitFor([&] { return alice->lines().count(Unreachable) == 2; }, ReplyTimeoutMs));
    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(2));
    // Static, so that the lambda below can use it without a capture.
    static const QRegularExpression held(
        QStringLiteral("^Held status from \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z: "
                       "the game server is unreachable\\.$"));
    QCOMPARE(std::count_if(alice->lines().cbegin(), alice->lines().cend(),
                           [](const QByteArray &line) { return held.match(QString::fromLatin1(line)).hasMatch(); }),
             1);

    // The greeting was replayed between the relay's two lines, the first of all.
    const QList<QByteArray> lines = alice->lines();
    QCOMPARE(lines.first(), Admin::ProtocolLines::RelayReplayStart);
    const qsizetype end = lines.indexOf(Admin::ProtocolLines::RelayReplayEnd);
    // Index 0 is the start line and 1 the greeting, so the end line is at 2 at the earliest.
    QVERIFY(end > 1);
    QVERIFY(lines.at(1).startsWith("Welcome, admin."));
}

void TestRelayRun::waitsWhileAnotherAdminHoldsTheSeat()
{
    ProtocolClient direct(m_server->port(), DemoPassword.toUtf8());
    QVERIFY(QTest::qWaitFor([&] { return hasLineStarting(direct, "Welcome, admin."); }, ReplyTimeoutMs));
    // The demo server has one seat, and direct sits on it. startRelay would wait for a login that
    // cannot come yet, so the relay is started without that wait.
    startRelayAt(m_server->port(), DemoPassword.toUtf8());
    QVERIFY(
        m_relay->waitForLog(logLine(QStringLiteral("turned away: \"Another admin is connected. Try again later.\""))));

    direct.leave();
    // Nothing tells the relay that the seat is free; it finds out when it next tries, hence the
    // longer limit.
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server")), ReconnectTimeoutMs));
    const auto alice = admin(Alice);
    alice->send(Kick);
    QVERIFY(alice->waitForLine(KickAnswer));
}

void TestRelayRun::aRejectedRelayPasswordEndsTheRelayWithStatus3()
{
    startRelayAt(m_server->port(), "not the password");
    // Being turned away for a taken seat makes the relay try again, but a refused password ends
    // it. Exit code 3 keeps this apart from the 0 of an ordered stop.
    QVERIFY(QTest::qWaitFor([&] { return m_relay->process().state() == QProcess::NotRunning; }, ReplyTimeoutMs));
    QCOMPARE(m_relay->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_relay->process().exitCode(), 3);
    QVERIFY(m_relay->count(logLine(QStringLiteral("refused the relay's password"))) == 1);
    // One rejected login in the server's log: there was no second try before the relay ended.
    QCOMPARE(m_server->log().filter(QStringLiteral("login rejected from")).size(), 1);
    QVERIFY(m_relay->count(logLine(QStringLiteral("not the password"))) == 0);
}

void TestRelayRun::linesFlowWhileTheStoreIsGoneAndAreKeptAfter()
{
    startRelay();
    const auto alice = admin(Alice);
    const auto bob = admin(Bob);
    // An empty result means that it worked; the same holds for bringDatabaseBack.
    QVERIFY(m_relay->rig().takeDatabaseAway().isEmpty());

    const QList<QByteArray> names{"Nobody", "Noone", "Nemo"};
    for (const QByteArray &name : names)
        alice->send("/kick " + name);
    // The answers arrive while the store is away, so passing lines on does not depend on storing
    // them.
    for (const QByteArray &name : names)
        QVERIFY(bob->waitForLine("No player named " + name + " is on the server."));
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("the store is unreachable")), ReplyTimeoutMs));

    QVERIFY(m_relay->rig().bringDatabaseBack().isEmpty());
    // The rows are read right after this without polling, so the test counts on the waiting rows
    // being stored by the time the relay logs this line.
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("the store is reachable")), ReplyTimeoutMs));
    const QStringList log = relayCommand({QStringLiteral("log")});
    for (const QByteArray &name : names) {
        // Exactly one row each: none lost while the store was away, and none written twice when it
        // came back.
        QCOMPARE(log.filter(QStringLiteral(" alice: /kick ") + QString::fromLatin1(name)).size(), 1);
        QCOMPARE(log.filter(QStringLiteral("No player named %1 is").arg(QString::fromLatin1(name))).size(), 1);
    }
}

void TestRelayRun::aDeletedStoreLocksNobodyOutAndLosesNoLine()
{
    startRelay();
    const auto alice = admin(Alice);
    alice->send("/kick Before");
    QVERIFY(alice->waitForLine("No player named Before is on the server."));

    // rm relay.db* under the running relay, then everyone logs in and works.
    const QString path = m_relay->rig().url().path;
    // The -wal and -shm files belong to the SQLite database, and the first can hold rows not yet
    // moved into the main file, so the store is gone only without all three. For a file that does
    // not exist remove just returns false.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    const auto bob = admin(Bob);
    // bob and vera log in after the deletion, so the relay has to know them although their file is
    // gone from its path.
    QVERIFY(hasLineStarting(*bob, "Welcome, admin."));
    const auto vera = admin(Vera);
    QVERIFY(hasLineStarting(*vera, "Welcome, admin."));
    bob->send("/kick After");
    QVERIFY(alice->waitForLine("bob: /kick After"));
    QVERIFY(bob->waitForLine("No player named After is on the server."));

    // Said loudly, and every line is in the store that is back at its name.
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("was deleted while the relay runs")), ReplyTimeoutMs));
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("is back, with every row")), ReplyTimeoutMs));
    QVERIFY(QFile::exists(path));
    QStringList log;
    // Polled, because bob's lines may be written some time after the file is back. The last of
    // them, the server's answer, is the one waited for.
    QVERIFY(QTest::qWaitFor(
        [&] {
            log = relayCommand({QStringLiteral("log")});
            return !log.filter(QStringLiteral("No player named After")).isEmpty();
        },
        ReplyTimeoutMs));
    // Covers a kick from before the deletion and one from after it. Both have to be in the file,
    // once each, so restoring the rows must not double them.
    for (const QString &line : {QStringLiteral(" alice: /kick Before"), QStringLiteral("No player named Before"),
                                QStringLiteral(" bob: /kick After"), QStringLiteral("No player named After")})
        QCOMPARE(log.filter(line).size(), 1);
    const QStringList audit = relayCommand({QStringLiteral("audit")});
    // The deletion leaves one row of its own in the audit, the logins made after it count as no
    // failures, and the three users are in the store again.
    QCOMPARE(audit.filter(QStringLiteral("\tstore\t")).size(), 1);
    QCOMPARE(audit.filter(QStringLiteral("\tfailure\t")).size(), 0);
    QCOMPARE(relayCommand({QStringLiteral("user"), QStringLiteral("list")}).size(), 3);
}

void TestRelayRun::sigtermLeavesTheServerWithTheFarewell()
{
    startRelay();
    const auto alice = admin(Alice);
    // On Unix this sends SIGTERM.
    m_relay->process().terminate();
    QVERIFY(QTest::qWaitFor([&] { return m_relay->process().state() == QProcess::NotRunning; }, ReplyTimeoutMs));
    // A process that the signal itself killed would be reported as CrashExit, so the relay has to
    // catch it and end by itself.
    QCOMPARE(m_relay->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_relay->process().exitCode(), 0);
    QVERIFY(alice->waitForClosed());
    QVERIFY(alice->lines().contains("The relay is stopping: it was told to stop (SIGTERM)."));
    // The server's log comes from another process and may lag behind the relay's end, so it is
    // polled.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->logged(QStringLiteral("received: \"Admin disconnected\"")), ReplyTimeoutMs);
    // alice did not log out herself; the relay records the end of her session before it exits.
    QCOMPARE(relayCommand({QStringLiteral("audit")}).filter(QStringLiteral("\tlogout\talice\t")).size(), 1);
}

// The macro only defines main, which needs the class declared above. The slot defined below is run
// like the others, as it is found through the moc file.
QTEST_GUILESS_MAIN(TestRelayRun)
// log | head: a reader that has gone ends the listing with 0, not SIGPIPE's 141.
void TestRelayRun::queryEndsQuietlyWhenItsReaderGoes()
{
    startRelay();
    QVERIFY(m_relay->waitForLog(logLine(QStringLiteral("logged in to the game server"))));
    QProcess sh;
    // Passes the shell's output through and keeps its errors apart, so that the status line can be
    // read from them below.
    sh.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The reader (true) has closed the pipe before the relay writes to it.
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"),
              QStringLiteral("{ sleep 0.5; \"$0\" log --config \"$1\"; echo \"status $?\" >&2; } | true"),
              QStringLiteral(VANTOR_RELAY), m_relay->rig().configPath()});
    // After -c and the script, the next arguments become $0 and $1, here the relay program and its
    // configuration file, so the paths need no escaping inside the script. The half second of
    // sleep gives true time to end first. The status goes to stderr, because stdout is the pipe
    // whose reader has gone.
    QVERIFY(sh.waitForFinished(ReplyTimeoutMs));
    const QString err = QString::fromLocal8Bit(sh.readAllStandardError());
    // echo follows the relay directly in the braces, so $? is the relay's own status and not that
    // of true. Death by SIGPIPE, signal 13, would show as 128 + 13.
    QVERIFY2(err.contains(QStringLiteral("status 0")), qPrintable(err));
}

#include "tst_relay_run.moc"
