// SPDX-License-Identifier: GPL-3.0-or-later
// Relays of one team on one store, in-process: the relay's own commands
// typed by admins (answered by the relay, denied by role, never sent to the
// server), bans kept on sight with the relay's clock, watched players'
// joins, a user changed or removed elsewhere (another relay's command,
// another host) ending that user's sessions at every relay, through polling
// on SQLite and LISTEN/NOTIFY on PostgreSQL, and a relay whose database
// goes away that keeps working and follows the changes again once it is back.
#include "demo-server/RefreshBlockEncoder.h"
#include "relay/Store.h"
#include "relay/TeamLink.h"
#include "relay/Users.h"
#include "support/FakeRelayActions.h"
#include "support/LoopbackPeer.h"
#include "support/RelayTeam.h"
#include "support/RuntimeRig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::Alice;
using TestSupport::Bob;
using TestSupport::FakeClock;
using TestSupport::LoopbackPeer;
using TestSupport::ProtocolClient;
using TestSupport::RelayRig;
using TestSupport::RuntimeRig;

namespace {

constexpr int ReplyTimeoutMs = 20000;  // Argon2id on a busy machine
constexpr qint64 T0 = 1'000'000'000;   // the relay's clock: 1970-01-12T13:46:40Z
constexpr qint64 Minute = 60 * 1000;
const QByteArray Welcome = "Welcome, admin.";
using TestSupport::Vera;
const TestSupport::RelayMember Hana{QStringLiteral("hana"), QStringLiteral("helper"), QStringLiteral("hana-pass-44")};
// A role that may not ban or lift bans, and sees no addresses.
const QString HelperRole = QStringLiteral("[roles.helper]\ndeny = [\"!ban\", \"!unban\"]\nhide_addresses = true\n");

const TestSupport::RelayMember &member(const QString &name)
{
    static const QList<const TestSupport::RelayMember *> team{&Alice, &Bob, &Vera, &Hana};
    for (const TestSupport::RelayMember *each : team) {
        if (each->name == name)
            return *each;
    }
    qFatal("no member %s", qPrintable(name));
}

// What the server logged receiving, in order.
QStringList received(const RuntimeRig &rig)
{
    QStringList lines;
    for (const QString &line : rig.serverLog()) {
        if (line.startsWith(QStringLiteral("received: ")))
            lines.append(line.mid(10));
    }
    return lines;
}

// The relay's answers to a line (and refusals), once `count` have come;
// what the server and the other admins say meanwhile is left out.
QList<QByteArray> answers(ProtocolClient &client, const QByteArray &line, qsizetype count)
{
    const qsizetype before = client.lines().size();
    client.send(line);
    QList<QByteArray> said;
    const bool enough = QTest::qWaitFor(
        [&] {
            said.clear();
            for (const QByteArray &each : client.lines().mid(before)) {
                if (each.startsWith("[relay] ") || each.startsWith("Not allowed for "))
                    said.append(each);
            }
            return said.size() >= count;
        },
        ReplyTimeoutMs);
    return enough ? said.mid(0, count) : said << "(no more)";
}

bool hasLineStarting(const ProtocolClient &client, const QByteArray &start)
{
    const QList<QByteArray> &lines = client.lines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) { return line.startsWith(start); });
}

// What another host's `user` command does to the users, without reaching
// this relay's control socket: only the store carries it.
QString changeElsewhere(const Relay::DatabaseUrl &url, const QString &change)
{
    const Relay::StoreConnection store(url, Relay::uniqueConnectionName(QStringLiteral("elsewhere")));
    if (!store.isOpen())
        return store.error();
    QSqlDatabase database = store.database();
    Relay::UserResult result;
    if (change == QLatin1String("remove")) {
        result = Relay::removeUser(database, Bob.name);
    } else if (change == QLatin1String("passwd")) {
        result = Relay::setUserPassword(database, Bob.name, "not-a-real-hash");
    } else {
        QSqlQuery query(database);
        result.ok = query.exec(QStringLiteral("UPDATE users SET role = 'viewer' WHERE name = 'bob'"));
        result.error = query.lastError().text();
    }
    if (result.ok) {
        if (const QString error = Relay::announceChange(database, Relay::UsersChannel); !error.isEmpty())
            return error;
    }
    return result.ok ? QString() : result.error;
}

}  // namespace

class TestRelayFleet final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void relayCommandsAreAnsweredByTheRelayAlone_data();
    void relayCommandsAreAnsweredByTheRelayAlone();
    void bansAreKeptOnSightByTheRelaysClock();
    void joinLinesKickAndTellOfWatchedPlayers();
    void aBanAtOneRelayKicksAtTheOther();
    void aUserChangedElsewhereIsEndedHere_data();
    void aUserChangedElsewhereIsEndedHere();
    void aChangeAtOneRelayReachesTheOther_data();
    void aChangeAtOneRelayReachesTheOther();
    void aRelayKeepsWorkingWhileTheDatabaseIsAway();

private:
    std::unique_ptr<ProtocolClient> admin(RuntimeRig &rig, const TestSupport::RelayMember &member);
    // A rig on a copy of the users' store, with the helper role and more.
    std::unique_ptr<RuntimeRig> start(RuntimeRig::Options options);

    FakeClock m_clock;
    // Every `user add` hashes a password: the team is added once.
    std::unique_ptr<RuntimeRig> m_users;
};

void TestRelayFleet::initTestCase()
{
    m_users = std::make_unique<RuntimeRig>();
    QVERIFY2(m_users->unavailable().isEmpty(), qPrintable(m_users->unavailable()));
    QFile config(m_users->rig().configPath());
    QVERIFY(config.open(QIODevice::Append));
    config.write(HelperRole.toUtf8());
    config.close();
    for (const TestSupport::RelayMember *each : {&Alice, &Bob, &Vera, &Hana})
        QVERIFY(m_users->addUser(each->name, each->role, each->password.toUtf8()));
}

std::unique_ptr<RuntimeRig> TestRelayFleet::start(RuntimeRig::Options options)
{
    auto rig = std::make_unique<RuntimeRig>();
    if (!QFile::copy(m_users->rig().url().path, rig->rig().url().path))
        return nullptr;
    m_clock.now = T0;
    options.clock = &m_clock;
    options.moreToml = HelperRole + options.moreToml;
    if (!rig->start(options))
        return nullptr;
    return rig;
}

std::unique_ptr<ProtocolClient> TestRelayFleet::admin(RuntimeRig &rig, const TestSupport::RelayMember &member)
{
    auto client = rig.connect(member.login());
    if (!QTest::qWaitFor([&] { return hasLineStarting(*client, Welcome) || client->isClosed(); }, ReplyTimeoutMs)
        || client->isClosed())
        qWarning("%s did not get in: %s", qPrintable(member.name), qPrintable(rig.log().join(u'\n')));
    return client;
}

void TestRelayFleet::aUserChangedElsewhereIsEndedHere_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("told");
    QTest::newRow("removed") << "remove"
                             << QByteArray("Your session has ended: you were removed from the relay's users.");
    QTest::newRow("new password") << "passwd" << QByteArray("Your session has ended: your password was changed.");
    QTest::newRow("new role") << "role" << QByteArray("Your session has ended: your role was changed.");
}

// SQLite: another process changes the file; only the relay's poll sees it.
void TestRelayFleet::aUserChangedElsewhereIsEndedHere()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, told);
    const auto started = start({});
    QVERIFY(started);
    RuntimeRig &rig = *started;
    const auto bob = admin(rig, Bob);
    const auto alice = admin(rig, Alice);
    QVERIFY(!bob->isClosed());

    QCOMPARE(changeElsewhere(rig.rig().url(), change), QString());
    QVERIFY(bob->waitForClosed(ReplyTimeoutMs));
    QVERIFY2(bob->lines().contains(told), qPrintable(rig.log().join(u'\n')));
    QVERIFY(!alice->isClosed());
    QVERIFY(rig.waitForLog(TestSupport::logLine(QStringLiteral("ended 1 session(s) of bob, changed in the store"))));
}

void TestRelayFleet::aChangeAtOneRelayReachesTheOther_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("told");
    QTest::newRow("removed") << QStringList{QStringLiteral("user"), QStringLiteral("remove"), Bob.name}
                             << QByteArray("Your session has ended: you were removed from the relay's users.");
    QTest::newRow("new password") << QStringList{QStringLiteral("user"), QStringLiteral("passwd"), Bob.name}
                                  << QByteArray("Your session has ended: your password was changed.");
}

// Two relays on one PostgreSQL database. Their polls are set too slow to
// matter: only the notification can end the sessions within the test's time.
void TestRelayFleet::aChangeAtOneRelayReachesTheOther()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, told);
    RuntimeRig east(RelayRig::Backend::PostgreSQL);
    if (east.rig().skipped())
        QSKIP(qPrintable(east.unavailable()));
    RuntimeRig west(RelayRig::Backend::PostgreSQL);
    QVERIFY2(east.unavailable().isEmpty(), qPrintable(east.unavailable()));
    QVERIFY2(west.unavailable().isEmpty(), qPrintable(west.unavailable()));
    QVERIFY(east.addUser(Alice.name, Alice.role, Alice.password.toUtf8()));
    QVERIFY(east.addUser(Bob.name, Bob.role, Bob.password.toUtf8()));
    RuntimeRig::Options options;
    options.teamLink.usersPoll = std::chrono::minutes(10);
    options.teamLink.usersPollListening = std::chrono::minutes(10);
    QVERIFY(east.start(options));
    QVERIFY(west.start(options));
    // The user added at one relay logs in at the other.
    const auto bobEast = admin(east, Bob);
    const auto bobWest = admin(west, Bob);
    const auto aliceWest = admin(west, Alice);
    QVERIFY(!bobEast->isClosed());
    QVERIFY(!bobWest->isClosed());

    if (command.contains(QStringLiteral("passwd")))
        command << QStringLiteral("--password-file") << east.rig().passwordFile("bob-new-password");
    const RelayRig::Output output = east.command(command);
    QVERIFY2(output.code == 0, qPrintable(output.err));
    for (ProtocolClient *bob : {bobEast.get(), bobWest.get()}) {
        QVERIFY(bob->waitForClosed(ReplyTimeoutMs));
        QVERIFY(bob->lines().contains(told));
    }
    QVERIFY(!aliceWest->isClosed());

    // A session with the new password is not ended by the change it follows.
    if (command.contains(QStringLiteral("passwd"))) {
        auto again = west.connect("bob:bob-new-password");
        QVERIFY(QTest::qWaitFor([&] { return hasLineStarting(*again, Welcome); }, ReplyTimeoutMs));
        QTest::qWait(500);
        QVERIFY(!again->isClosed());
    }
}

// The database stops under a running relay: admins keep their sessions and
// their lines reach the server; once it is back, changes are followed again.
void TestRelayFleet::aRelayKeepsWorkingWhileTheDatabaseIsAway()
{
    RuntimeRig rig(RelayRig::Backend::PostgreSQL);
    if (rig.rig().skipped())
        QSKIP(qPrintable(rig.unavailable()));
    QVERIFY2(rig.unavailable().isEmpty(), qPrintable(rig.unavailable()));
    QVERIFY(rig.addUser(Alice.name, Alice.role, Alice.password.toUtf8()));
    QVERIFY(rig.addUser(Bob.name, Bob.role, Bob.password.toUtf8()));
    RuntimeRig::Options options;
    options.teamLink.usersPollListening = std::chrono::milliseconds(500);
    options.teamLink.retry = std::chrono::milliseconds(200);
    QVERIFY(rig.start(options));
    const auto alice = admin(rig, Alice);
    const auto bob = admin(rig, Bob);

    QCOMPARE(rig.rig().takeDatabaseAway(), QString());
    QVERIFY(rig.waitForLog(TestSupport::logLine(QStringLiteral("cannot read the store for user changes"))));
    alice->send("say while the database is away");
    QVERIFY(rig.waitForServerLog(TestSupport::logLine(QStringLiteral("while the database is away"))));
    QVERIFY(!bob->isClosed());

    QCOMPARE(rig.rig().bringDatabaseBack(), QString());
    QVERIFY(rig.waitForLog(TestSupport::logLine(QStringLiteral("the store can be read again"))));
    QCOMPARE(changeElsewhere(rig.rig().url(), QStringLiteral("remove")), QString());
    QVERIFY(bob->waitForClosed(ReplyTimeoutMs));
    QVERIFY(!alice->isClosed());
}

void TestRelayFleet::relayCommandsAreAnsweredByTheRelayAlone_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("answers");  // patterns, in order

    const auto rows = [](std::initializer_list<const char *> patterns) {
        QStringList list;
        for (const char *pattern : patterns)
            list << QString::fromUtf8(pattern);
        return list;
    };
    QTest::newRow("who, to an owner")
        << "alice" << QByteArray("!who")
        << rows({R"(^\[relay\] 1 admin\(s\) on the relay of 127\.0\.0\.1:\d+:$)",
                 R"(^\[relay\]   alice \(owner\) from 127\.0\.0\.1:\d+ since 1970-01-12T13:46:40Z$)"});
    QTest::newRow("who, to a role that sees no addresses")
        << "hana" << QByteArray("!who")
        << rows({R"(^\[relay\] 1 admin)", R"(^\[relay\]   hana \(helper\) since 1970-01-12T13:46:40Z$)"});
    QTest::newRow("a viewer may not") << "vera" << QByteArray("!who") << rows({R"(^Not allowed for viewer: !who$)"});
    QTest::newRow("a role's deny prefix")
        << "hana" << QByteArray("!ban Kai") << rows({R"(^Not allowed for helper: !ban Kai$)"});
    QTest::newRow("denied case-blind after blanks")
        << "hana" << QByteArray(" !UNBAN Kai") << rows({R"(^Not allowed for helper:  !UNBAN Kai$)"});
    QTest::newRow("but not what the prefix does not cover")
        << "hana" << QByteArray("!unwatch Kai") << rows({R"(^\[relay\] Kai was not watched$)"});
    QTest::newRow("an unknown command is not sent on")
        << "alice" << QByteArray("!kick Kai") << rows({R"(^\[relay\] no relay command !kick \(!help lists them\)$)"});
    QTest::newRow("a grammar error") << "bob" << QByteArray("!ban --reason griefing Kai")
                                     << rows({R"(^\[relay\] the reason goes in double quotes \(usage: !ban .*\)$)"});
    // Nobody of that name is on: the block behind it kicks nobody.
    QTest::newRow("a ban") << "bob" << QByteArray("!ban --for 2h --reason \"spawn killing\" Mallory")
                           << rows({R"(^\[relay\] banned Mallory until 1970-01-12T15:46:40Z \(#1\): spawn killing$)"});
    QTest::newRow("an address ban with no address known")
        << "alice" << QByteArray("!ban --address Kai")
        << rows({R"(^\[relay\] no address is known for Kai; not banned)"});
    QTest::newRow("a note") << "bob" << QByteArray("!note \"warned twice\" Big Tom")
                            << rows({R"(^\[relay\] noted on Big Tom$)"});
    QTest::newRow("a watch") << "bob" << QByteArray("!watch --reason \"alt of Kai\" Big Tom")
                             << rows({R"(^\[relay\] watching Big Tom: alt of Kai$)"});
    QTest::newRow("unwatch of nobody watched")
        << "bob" << QByteArray("!unwatch Big Tom") << rows({R"(^\[relay\] Big Tom was not watched$)"});
    QTest::newRow("unban of nobody banned")
        << "alice" << QByteArray("!unban Kai") << rows({R"(^\[relay\] Kai has no ban in force$)"});
    QTest::newRow("help") << "alice" << QByteArray("!help")
                          << rows({R"(^\[relay\] the relay's own commands)", R"(^\[relay\]   !ban \[--for SPAN\])"});
}

// Each answered to the admin who asked, and nothing of it reaches the game
// server: a REFRESH sent behind it is the first line the server sees.
void TestRelayFleet::relayCommandsAreAnsweredByTheRelayAlone()
{
    QFETCH(QString, who);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, answers);
    const auto started = start({});
    QVERIFY(started);
    RuntimeRig &rig = *started;
    const auto client = admin(rig, member(who));
    QVERIFY(!client->isClosed());
    const QList<QByteArray> got = ::answers(*client, line, answers.size());
    for (qsizetype i = 0; i < answers.size(); ++i)
        QVERIFY2(QRegularExpression(answers[i]).match(QString::fromLatin1(got.value(i))).hasMatch(),
                 qPrintable(QStringLiteral("%1: %2").arg(answers[i], QString::fromLatin1(got.value(i)))));
    client->send("REFRESH");
    QVERIFY(client->waitForBlocks(1));
    QCOMPARE(received(rig), QStringList{QStringLiteral("\"REFRESH\"")});
}

// Bans made at T0 and T0 + 1 min, judged when the status block comes at
// T0 + 30 min: the one that has run out by then and the one lifted kick
// nobody; the one in force kicks once, as from "ban:<who banned>".
void TestRelayFleet::bansAreKeptOnSightByTheRelaysClock()
{
    const auto started = start({});
    QVERIFY(started);
    RuntimeRig &rig = *started;
    const auto alice = admin(rig, Alice);
    const auto bob = admin(rig, Bob);
    QVERIFY(answers(*alice, "!ban --for 1h Ada Vance", 1).constFirst().startsWith("[relay] banned Ada Vance"));
    m_clock.now += Minute;
    QVERIFY(answers(*bob, "!ban --for 29m Big Tom", 1).constFirst().startsWith("[relay] banned Big Tom"));
    QVERIFY(answers(*alice, "!ban Rook Marlow", 1).constFirst().startsWith("[relay] banned Rook Marlow"));
    QCOMPARE(answers(*alice, "!unban Rook Marlow", 1).constFirst(),
             QByteArray("[relay] lifted 1 ban(s) of Rook Marlow"));
    m_clock.now = T0 + 30 * Minute;

    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(1));
    QVERIFY(rig.waitForServerLog(TestSupport::logLine(QStringLiteral("received: \"/kick Ada Vance\""))));
    QVERIFY(bob->waitForLine("ban:alice: /kick Ada Vance"));
    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(2));
    QCOMPARE(received(rig),
             (QStringList{QStringLiteral("\"REFRESH\""), QStringLiteral("\"/kick Ada Vance\""),
                          QStringLiteral("\"REFRESH\"")}));

    // An admin's own /ban goes to the server and into the team's list.
    alice->send("/ban Kai");
    QVERIFY(
        rig.waitForLog(TestSupport::logLine(QStringLiteral("alice's /ban of \"Kai\" recorded in the team's bans"))));
    const QList<QByteArray> bans = answers(*bob, "!bans", 3);
    QCOMPARE(bans.value(0), QByteArray("[relay] 2 ban(s) in force:"));
    QVERIFY(bans.value(1).startsWith("[relay]   #1 Ada Vance, until 1970-01-12T14:46:40Z, by alice"));
    QVERIFY2(bans.value(2).startsWith("[relay]   #4 Kai, until lifted, by alice")
                 && bans.value(2).contains("the server's own ban"),
             bans.value(2).constData());
    QVERIFY(rig.waitForStored());
    const RelayRig::Output audit = rig.command({QStringLiteral("audit"), QStringLiteral("--json")});
    int kicks = 0;
    for (const QString &row : audit.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(row.toUtf8()).object();
        if (object.value(QStringLiteral("event")) == QStringLiteral("ban-kick")) {
            ++kicks;
            QCOMPARE(object.value(QStringLiteral("admin")).toString(), QStringLiteral("ban:alice"));
            const QString detail = object.value(QStringLiteral("detail")).toString();
            QVERIFY2(detail.startsWith(QStringLiteral("Ada Vance: ban #1")), qPrintable(detail));
        }
    }
    QCOMPARE(kicks, 1);
}

// The server is the test's: a join line is an appearance as a block is, a
// banned player is kicked once per appearance, and a watched player's join
// runs the alert that asks for it.
void TestRelayFleet::joinLinesKickAndTellOfWatchedPlayers()
{
    LoopbackPeer server;
    Demo::BlockContent content;
    connect(&server, &LoopbackPeer::lineReceived, &server, [&](const QByteArray &line) {
        if (line == RuntimeRig::ServerPassword)
            server.sendLine(Welcome);
        else if (line == "REFRESH")
            server.send("REFRESH\r\n" + Demo::toBytes(Demo::encodeRefreshBlock(content)));
    });
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("watched"));
    RuntimeRig::Options options;
    options.serverPort = server.port();
    options.moreToml = QStringLiteral("[[alert]]\nname = \"watched\"\nwatched_joins = true\n"
                                      "run = [\"/bin/sh\", \"-c\", \"echo \\\"$1|$2|$3\\\" >> '%1'\", \"sh\", "
                                      "\"{name}\", \"{server}\", \"{reason}\"]\n")
                           .arg(out);
    const auto started = start(options);
    QVERIFY(started);
    RuntimeRig &rig = *started;
    const auto alice = admin(rig, Alice);
    QVERIFY(answers(*alice, "!ban Mallory", 1).constFirst().startsWith("[relay] banned Mallory"));
    QVERIFY(answers(*alice, "!watch --reason \"alt of Kai\" Dex", 1).constFirst().startsWith("[relay] watching Dex"));

    server.sendLine("Mallory joined the game (Alpha).");
    server.sendLine("Dex joined the game (Bravo).");
    QTRY_VERIFY_WITH_TIMEOUT(server.lines().contains("/kick Mallory"), ReplyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), ReplyTimeoutMs);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "Dex|" + rig.config().server.name.toUtf8() + "|alt of Kai\n");

    // Still in the block behind the join line: no second kick, no second alert.
    content.players[0] = {.name = "Mallory", .team = 0, .ip = {10, 0, 0, 66}};
    content.players[1] = {.name = "Dex", .team = 1, .ip = {10, 0, 0, 67}};
    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(1));
    content.players[0] = {};
    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(2));
    QCOMPARE(server.lines().count("/kick Mallory"), 1);
    // Back after a block without him: a new appearance, kicked again.
    content.players[0] = {.name = "Mallory", .team = 0, .ip = {10, 0, 0, 66}};
    alice->send("REFRESH");
    QVERIFY(alice->waitForBlocks(3));
    QTRY_COMPARE_WITH_TIMEOUT(server.lines().count("/kick Mallory"), 2, ReplyTimeoutMs);
    QCOMPARE(server.lines().count("/kick Dex"), 0);
}

// Two relays on one PostgreSQL database, each in front of its own server:
// a ban typed at one kicks the player where the other sees him.
void TestRelayFleet::aBanAtOneRelayKicksAtTheOther()
{
    RuntimeRig east(RelayRig::Backend::PostgreSQL);
    if (east.rig().skipped())
        QSKIP(qPrintable(east.unavailable()));
    RuntimeRig west(RelayRig::Backend::PostgreSQL);
    QVERIFY2(east.unavailable().isEmpty(), qPrintable(east.unavailable()));
    QVERIFY2(west.unavailable().isEmpty(), qPrintable(west.unavailable()));
    QVERIFY(east.addUser(Alice.name, Alice.role, Alice.password.toUtf8()));
    QVERIFY(east.start());
    QVERIFY(west.start());
    const auto aliceEast = admin(east, Alice);
    const auto aliceWest = admin(west, Alice);
    aliceWest->send("REFRESH");
    QVERIFY(aliceWest->waitForBlocks(1));

    QVERIFY(answers(*aliceEast, "!ban --reason \"aimbot\" Kai", 1).constFirst().startsWith("[relay] banned Kai"));
    QVERIFY(west.waitForServerLog(TestSupport::logLine(QStringLiteral("received: \"/kick Kai\"")), ReplyTimeoutMs));
    QVERIFY(aliceWest->waitForLine("ban:alice: /kick Kai"));
    // East's server never had Kai in a block the relay saw: nothing sent there.
    QVERIFY(!east.waitForServerLog(TestSupport::logLine(QStringLiteral("/kick")), 0));
}

QTEST_GUILESS_MAIN(TestRelayFleet)
#include "tst_relay_fleet.moc"
