// SPDX-License-Identifier: GPL-3.0-or-later
// Relays of one team on one store, in-process: a user changed or removed
// elsewhere (another relay's command, another host) ends that user's
// sessions at every relay, through polling on SQLite and LISTEN/NOTIFY on
// PostgreSQL, and a relay whose database goes away keeps working and
// follows the changes again once it is back.
#include "relay/Store.h"
#include "relay/Users.h"
#include "support/RelayTeam.h"
#include "support/RuntimeRig.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using TestSupport::Alice;
using TestSupport::Bob;
using TestSupport::ProtocolClient;
using TestSupport::RelayRig;
using TestSupport::RuntimeRig;

namespace {

constexpr int ReplyTimeoutMs = 20000;  // Argon2id on a busy machine
const QByteArray Welcome = "Welcome, admin.";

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

class TestRelayTeam final : public QObject
{
    Q_OBJECT

private slots:
    void aUserChangedElsewhereIsEndedHere_data();
    void aUserChangedElsewhereIsEndedHere();
    void aChangeAtOneRelayReachesTheOther_data();
    void aChangeAtOneRelayReachesTheOther();
    void aRelayKeepsWorkingWhileTheDatabaseIsAway();

private:
    std::unique_ptr<ProtocolClient> admin(RuntimeRig &rig, const TestSupport::RelayMember &member);
};

std::unique_ptr<ProtocolClient> TestRelayTeam::admin(RuntimeRig &rig, const TestSupport::RelayMember &member)
{
    auto client = rig.connect(member.login());
    if (!QTest::qWaitFor([&] { return hasLineStarting(*client, Welcome) || client->isClosed(); }, ReplyTimeoutMs)
        || client->isClosed())
        qWarning("%s did not get in: %s", qPrintable(member.name), qPrintable(rig.log().join(u'\n')));
    return client;
}

void TestRelayTeam::aUserChangedElsewhereIsEndedHere_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("told");
    QTest::newRow("removed") << "remove" << QByteArray("Your session has ended: you were removed from the relay's users.");
    QTest::newRow("new password") << "passwd" << QByteArray("Your session has ended: your password was changed.");
    QTest::newRow("new role") << "role" << QByteArray("Your session has ended: your role was changed.");
}

// SQLite: another process changes the file; only the relay's poll sees it.
void TestRelayTeam::aUserChangedElsewhereIsEndedHere()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, told);
    RuntimeRig rig;
    QVERIFY(rig.addUser(Alice.name, Alice.role, Alice.password.toUtf8()));
    QVERIFY(rig.addUser(Bob.name, Bob.role, Bob.password.toUtf8()));
    QVERIFY(rig.start());
    const auto bob = admin(rig, Bob);
    const auto alice = admin(rig, Alice);
    QVERIFY(!bob->isClosed());

    QCOMPARE(changeElsewhere(rig.rig().url(), change), QString());
    QVERIFY(bob->waitForClosed(ReplyTimeoutMs));
    QVERIFY2(bob->lines().contains(told), qPrintable(rig.log().join(u'\n')));
    QVERIFY(!alice->isClosed());
    QVERIFY(rig.waitForLog(TestSupport::logLine(QStringLiteral("ended 1 session(s) of bob, changed in the store"))));
}

void TestRelayTeam::aChangeAtOneRelayReachesTheOther_data()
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
void TestRelayTeam::aChangeAtOneRelayReachesTheOther()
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
void TestRelayTeam::aRelayKeepsWorkingWhileTheDatabaseIsAway()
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

QTEST_GUILESS_MAIN(TestRelayTeam)
#include "tst_relay_team.moc"
