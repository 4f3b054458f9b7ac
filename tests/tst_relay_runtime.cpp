// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's runtime in-process, in front of the demo server: logins and
// lock-outs, lines sent right behind the login, role checks, sessions ended
// from outside, what admins are told when the relay stops, and status
// requests shared and answered late, against a server the test plays.
#include "admin/ProtocolLines.h"
#include "demo-server/DemoMatch.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "relay/HiddenAddresses.h"
#include "relay/LoginGuard.h"
#include "relay/Roles.h"
#include "relay/Store.h"
#include "support/FakeRelayActions.h"
#include "support/LoopbackPeer.h"
#include "support/RuntimeRig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using Relay::LoginGuard;
using TestSupport::FakeClock;
using TestSupport::LoopbackPeer;
using TestSupport::ProtocolClient;
using TestSupport::RuntimeRig;

namespace {

constexpr int ReplyTimeoutMs = 20000;  // Argon2id on a busy machine, a few dozen checks in line

// Both refusals are compared whole, as the one line a refused client gets, so a change of wording
// in the relay has to be made here too.
const QByteArray Rejection = "Invalid server password. Cannot login.";
const QByteArray LockedOut = "Too many failed logins. Try again later.";
// The played servers below answer the relay's password with this same line, so one check tells
// that an admin is in, whichever server stands behind the relay.
const QByteArray Welcome = "Welcome, admin.";
const QByteArray AliceLogin = "alice:alice-password";
const QByteArray BobLogin = "bob:bob-password";
const QByteArray VicLogin = "vic:vic-password";

// Looks through the lines received so far and does not wait. Callers poll it from qWaitFor or
// QTRY, which run the event loop between two looks.
bool hasLineStarting(const ProtocolClient &client, const QByteArray &start)
{
    const QList<QByteArray> &lines = client.lines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) { return line.startsWith(start); });
}

// Escaping makes quotes, dots and brackets in the text match themselves. The pattern is not
// anchored, so it also fits text in the middle of a longer log line.
QRegularExpression exactly(const QString &text)
{
    return QRegularExpression(QRegularExpression::escape(text));
}

// An admin that keeps the bytes exactly as the relay wrote them, and can
// stop reading for a while: its socket then holds little, so the relay
// sees it fall behind.
class RawAdmin final : public QObject
{
public:
    static constexpr qint64 SmallBuffer = 8192;

    // The login goes out once the socket has connected, which is after the constructor has
    // returned. The lambda therefore keeps its own copy of the login and does not rely on the
    // caller's reference.
    RawAdmin(quint16 port, const QByteArray &login)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this, login] { m_socket.write(login + "\r\n"); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { take(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    const QByteArray &bytes() const { return m_bytes; }
    void send(const QByteArray &line) { m_socket.write(line + "\r\n"); }
    // Qt takes no more than this from the system while paused.
    void pause()
    {
        m_paused = true;
        // With 8192 bytes unread Qt stops taking more from the system. The system's own buffer
        // then fills, TCP slows the sender, and the backlog ends up in the relay, where the test
        // wants it.
        m_socket.setReadBufferSize(SmallBuffer);
    }
    void resume()
    {
        m_paused = false;
        // Zero is Qt's value for no limit.
        m_socket.setReadBufferSize(0);
        // Bytes that came during the pause have had their readyRead already, and take() ignored
        // it. Reading here fetches them without waiting for a signal that might not come again,
        // and lets the socket go on reading.
        take();
    }

private:
    // Bytes left in the socket while paused are what fills its small buffer. Were they read and
    // merely set aside, the relay would see no slow reader.
    void take()
    {
        if (!m_paused)
            m_bytes += m_socket.readAll();
    }

    QTcpSocket m_socket;
    QByteArray m_bytes;
    bool m_paused = false;
};

// Gives the bytes an admin should receive for these lines: each ends in CR LF, the last one too,
// and an empty list gives no bytes.
QByteArray framed(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// Reads the store over a connection of its own, in the order of the row ids. Callers wait for
// waitForStored() first, or lines still on their way to the store would be missing. A query that
// fails gives an empty list.
QList<QByteArray> storedServerLines(const TestSupport::RelayRig &rig)
{
    QList<QByteArray> lines;
    const Relay::StoreConnection store(rig.url(), Relay::uniqueConnectionName(QStringLiteral("test")));
    QSqlQuery query(store.database());
    query.exec(QStringLiteral("SELECT line FROM server_lines ORDER BY id"));
    while (query.next())
        lines << query.value(0).toByteArray();
    return lines;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test and around each row of its _data function, so
// one row's lock-outs, sessions and audit entries do not reach the next.
class TestRelayRuntime final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typosLockOnlyThatNameFromThatAddress();
    void aRightLoginClearsOnlyItsOwnName();
    void guessingManyNamesLocksTheAddress();
    void failedLoginsRecordOnlyKnownNames_data();
    void failedLoginsRecordOnlyKnownNames();
    void aTeamBehindOneAddressLogsInAtOnce();
    void linesBehindTheLoginAreActedOnAfterTheClientCloses_data();
    void linesBehindTheLoginAreActedOnAfterTheClientCloses();
    void rolesJudgeTheLineAsALenientServer_data();
    void rolesJudgeTheLineAsALenientServer();
    void disguisedLinesNeverReachTheServer_data();
    void disguisedLinesNeverReachTheServer();
    void changingAUserEndsTheirSessions_data();
    void changingAUserEndsTheirSessions();
    void whoListsTheAdminsLoggedIn();
    void adminsAreToldWhyTheRelayStops();
    void statusRequestsAreSharedAndLateOnesAnsweredFromHeld();
    void serverBurstsKeepTheirOrderAndBytesThroughHoldingBack();
    void aRoleKeptFromAddressesGetsBlocksWithoutThem();

private:
    // The admin is in once the server's greeting has been replayed to it.
    std::unique_ptr<ProtocolClient> admin(const QByteArray &login);
    // What a login is answered with when it does not get in: its lines, once closed.
    QList<QByteArray> refused(const QByteArray &login);
    // Logins that fail, all at once; each must be answered with the rejection.
    void failAtOnce(const QList<QByteArray> &logins);
    QList<QJsonObject> audit();

    // The relay in m_rig is given the address of this clock, so the clock has to outlive it. Tests
    // move it by hand to let a lock-out pass without waiting. The relays that tests set up for
    // themselves are not given it.
    FakeClock m_clock;
    // The users are added once, to a store each test starts from a copy of:
    // every `user add` hashes a password.
    std::unique_ptr<RuntimeRig> m_users;
    // Made anew for each test and started by init(), in contrast to m_users, which is not started
    // and only supplies the store to copy.
    std::unique_ptr<RuntimeRig> m_rig;
};

// One user for each of the three roles, which the logins at the top rely on. If a check fails
// here, Qt Test runs none of the tests.
void TestRelayRuntime::initTestCase()
{
    m_users = std::make_unique<RuntimeRig>();
    QVERIFY2(m_users->unavailable().isEmpty(), qPrintable(m_users->unavailable()));
    QVERIFY(m_users->addUser(QStringLiteral("alice"), QStringLiteral("owner"), "alice-password"));
    QVERIFY(m_users->addUser(QStringLiteral("bob"), QStringLiteral("moderator"), "bob-password"));
    QVERIFY(m_users->addUser(QStringLiteral("vic"), QStringLiteral("viewer"), "vic-password"));
}

void TestRelayRuntime::init()
{
    // Tests move the clock forward or set it to a date, so each one starts again from the same
    // moment.
    m_clock.now = 1'000'000'000;
    m_rig = std::make_unique<RuntimeRig>();
    QVERIFY2(m_rig->unavailable().isEmpty(), qPrintable(m_rig->unavailable()));
    // QFile::copy does not overwrite, it returns false when the target exists. The copy therefore
    // has to come before anything creates a store at that path, and before start(), so that the
    // relay opens a store with the users in it.
    QVERIFY(QFile::copy(m_users->rig().url().path, m_rig->rig().url().path));
    RuntimeRig::Options options;
    options.clock = &m_clock;
    QVERIFY(m_rig->start(options));
}

void TestRelayRuntime::cleanup()
{
    m_rig.reset();
}

// Returns the client even when the login failed or timed out, with only a warning that carries the
// relay's log. QVERIFY cannot be used in a function that returns a value, so callers check
// isClosed() themselves.
std::unique_ptr<ProtocolClient> TestRelayRuntime::admin(const QByteArray &login)
{
    auto client = m_rig->connect(login);
    // A closed connection also ends the wait, so a refused login does not cost the full timeout.
    // That is why isClosed() is asked again afterwards: the wait succeeds in both cases.
    if (!QTest::qWaitFor([&] { return hasLineStarting(*client, Welcome) || client->isClosed(); }, ReplyTimeoutMs)
        || client->isClosed())
        qWarning("%s did not get in: %s", login.constData(), qPrintable(m_rig->log().join(u'\n')));
    return client;
}

// The lines are read after the connection has closed, so none can still follow. A client that
// stays open gives a text no relay line equals, which makes the caller's comparison fail with a
// readable reason.
QList<QByteArray> TestRelayRuntime::refused(const QByteArray &login)
{
    const auto client = m_rig->connect(login);
    if (!client->waitForClosed(ReplyTimeoutMs))
        return {"(still open)"};
    return client->lines();
}

// A failed check in here leaves only this helper; the calling test goes on, though it is already
// marked as failed.
void TestRelayRuntime::failAtOnce(const QList<QByteArray> &logins)
{
    // All the clients are connected before the first is waited for, so their password checks
    // overlap. Waiting inside the first loop would turn this into one login after another.
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (const QByteArray &login : logins)
        clients.push_back(m_rig->connect(login));
    for (const auto &client : clients) {
        QVERIFY(client->waitForClosed(ReplyTimeoutMs));
        // The whole list is compared, so a lock-out message fails here. The failure that fills a
        // count must itself still get the plain rejection; the lock shows from the next login on.
        QCOMPARE(client->lines(), QList<QByteArray>{Rejection});
    }
}

// Gives one object per audit row. An empty list can also mean that the store did not catch up in
// time, so a caller expecting a row has to ask again.
QList<QJsonObject> TestRelayRuntime::audit()
{
    if (!m_rig->waitForStored())
        return {};
    QList<QJsonObject> rows;
    const TestSupport::RelayRig::Output output = m_rig->command({QStringLiteral("audit"), QStringLiteral("--json")});
    // Without skipping empty parts, the end of the last line would add an empty object as a row.
    for (const QString &line : output.out.split(u'\n', Qt::SkipEmptyParts))
        rows.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return rows;
}

// Admins behind one tunnel are all 127.0.0.1: one's typos keep out only them.
void TestRelayRuntime::typosLockOnlyThatNameFromThatAddress()
{
    // The last of these failures reaches the limit, so the login that follows is refused although
    // its password is right. Alice, from the same address, still gets in.
    failAtOnce(QList<QByteArray>(LoginGuard::MaxFailures, "bob:typo"));
    QCOMPARE(refused(BobLogin), QList<QByteArray>{LockedOut});
    const auto alice = admin(AliceLogin);
    QVERIFY(!alice->isClosed());

    // Moved by exactly the length of the lock-out: at that very moment the lock must already be
    // over.
    m_clock.now += LoginGuard::LockOutMs;
    const auto bob = admin(BobLogin);
    QVERIFY(!bob->isClosed());
}

void TestRelayRuntime::aRightLoginClearsOnlyItsOwnName()
{
    // One failure short of the lock for each name. With a limit of n, Bob goes on to (n - 1) + 1 =
    // n and is locked, while Alice, cleared by her login, stands at 0 + 1 = 1.
    const int short1 = LoginGuard::MaxFailures - 1;
    failAtOnce(QList<QByteArray>(short1, "alice:typo") + QList<QByteArray>(short1, "bob:typo"));
    {
        const auto alice = admin(AliceLogin);
        QVERIFY(!alice->isClosed());
    }
    // Bob's count stays: one more typo locks him; alice starts from none.
    failAtOnce({"bob:typo", "alice:typo"});
    QCOMPARE(refused(BobLogin), QList<QByteArray>{LockedOut});
    const auto alice = admin(AliceLogin);
    QVERIFY(!alice->isClosed());
}

void TestRelayRuntime::guessingManyNamesLocksTheAddress()
{
    // Unknown names lock no name, only the address, and only at its own cap.
    QList<QByteArray> guesses;
    // Each guess uses another name, so no name gathers more than one failure and only the
    // address's count grows, to one below its cap.
    for (int i = 0; i < LoginGuard::MaxAddressFailures - 1; ++i)
        guesses.append("guess" + QByteArray::number(i) + ":password");
    // Ten logins at a time; mid() returns what is left for the last, shorter group.
    for (qsizetype at = 0; at < guesses.size(); at += 10)
        failAtOnce(guesses.mid(at, 10));
    {
        const auto alice = admin(AliceLogin);
        QVERIFY(!alice->isClosed());
    }
    // A right login does not forgive the address its guesses.
    failAtOnce({"guess-last:password"});
    // Neither user has a failed login to their name here, so both refusals can only come from the
    // lock on the address.
    QCOMPARE(refused(AliceLogin), QList<QByteArray>{LockedOut});
    QCOMPARE(refused(BobLogin), QList<QByteArray>{LockedOut});
    QVERIFY(m_rig->waitForLog(exactly(QStringLiteral("the address locked out for 15 min"))));

    m_clock.now += LoginGuard::LockOutMs;
    const auto alice = admin(AliceLogin);
    QVERIFY(!alice->isClosed());
}

void TestRelayRuntime::failedLoginsRecordOnlyKnownNames_data()
{
    // An empty admin column means that the name is not known. The test also takes it as the sign
    // to search the audit for what was typed.
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("detail");
    QTest::newRow("a user's wrong password") << QByteArray("alice:wrong-password") << "alice"
                                             << "wrong password";
    // Here the part before the ':' is a password. If unknown names were written down as typed, it
    // would end up in the audit.
    QTest::newRow("the password typed first") << QByteArray("alice-password:alice") << ""
                                              << "unknown name";
    // The name ends at the first ':', so this login is judged as the name "pass" and only that
    // much counts as typed before the colon.
    QTest::newRow("a password holding ':'") << QByteArray("pass:word-tail") << ""
                                            << "unknown name";
    QTest::newRow("no name") << QByteArray("alice-password") << ""
                             << "unknown name";
    QTest::newRow("a name no user has") << QByteArray("mallory:secret") << ""
                                        << "unknown name";
}

void TestRelayRuntime::failedLoginsRecordOnlyKnownNames()
{
    QFETCH(QByteArray, login);
    QFETCH(QString, admin);
    QFETCH(QString, detail);
    failAtOnce({login});
    QList<QJsonObject> failures;
    // Polled, because the client may be told of the rejection before the row can be read from the
    // store.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each round reads the whole audit again; without clearing, a row seen in two rounds
            // would count twice.
            failures.clear();
            for (const QJsonObject &row : audit()) {
                if (row.value(QStringLiteral("event")) == QStringLiteral("failure"))
                    failures.append(row);
            }
            return !failures.isEmpty();
        },
        ReplyTimeoutMs));
    // One failed login leaves exactly one failure row, not one for the name and another for the
    // address.
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].value(QStringLiteral("admin")).toString(), admin);
    QCOMPARE(failures[0].value(QStringLiteral("detail")).toString(), detail);
    // Nothing typed before the ':' of an unknown name is anywhere in the audit.
    if (admin.isEmpty()) {
        // A login with no ':' counts as typed in full. The search below is for plain text anywhere
        // in the output, so a new row's name must not be part of the audit's own words: "pass"
        // would be found in "wrong password".
        const qsizetype colon = login.indexOf(':');
        const QString typed = QString::fromLatin1(colon < 0 ? login : login.left(colon));
        // The plain listing is searched as a whole, so the text is found in whatever column it
        // might have landed in.
        const TestSupport::RelayRig::Output text = m_rig->command({QStringLiteral("audit")});
        QVERIFY2(!text.out.contains(typed), qPrintable(text.out));
    }
}

// Behind one SSH tunnel every admin is 127.0.0.1, and they may all connect
// in the same moment.
void TestRelayRuntime::aTeamBehindOneAddressLogsInAtOnce()
{
    constexpr int Team = 12;
    std::vector<std::unique_ptr<ProtocolClient>> team;
    // Odd numbers are Alice and even ones Bob, six logins each, so this also shows that one user
    // can hold several sessions at once.
    for (int i = 0; i < Team; ++i)
        team.push_back(m_rig->connect(i % 2 ? AliceLogin : BobLogin));
    for (const auto &member : team) {
        QVERIFY(
            QTest::qWaitFor([&] { return hasLineStarting(*member, Welcome) || member->isClosed(); }, ReplyTimeoutMs));
        QVERIFY2(!member->isClosed(), qPrintable(m_rig->log().join(u'\n')));
    }
    // All twelve clients are still held by the vector, so each login must count as a session of
    // its own.
    QCOMPARE(m_rig->runtime().sessions().size(), Team);
    QCOMPARE(m_rig->count(exactly(QStringLiteral("too many logins pending"))), 0);
}

void TestRelayRuntime::linesBehindTheLoginAreActedOnAfterTheClientCloses_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("line");
    // Chooses the branch of the test: true waits for the command in the server's log, false waits
    // for the relay's refusal and then checks that the server got nothing.
    QTest::addColumn<bool>("reachesTheServer");
    QTest::newRow("an owner's command") << AliceLogin << QByteArray("say one-shot") << true;
    QTest::newRow("a moderator's command") << BobLogin << QByteArray("say from bob") << true;
    QTest::newRow("a moderator's denied command") << BobLogin << QByteArray("SHUTDOWN") << false;
    QTest::newRow("a viewer's command") << VicLogin << QByteArray("say from vic") << false;
    QTest::newRow("a wrong password") << QByteArray("alice:wrong-password") << QByteArray("say never") << false;
}

// A one-shot client writes its login and its command and closes before the
// password check is done: the command is still its intent.
void TestRelayRuntime::linesBehindTheLoginAreActedOnAfterTheClientCloses()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, line);
    QFETCH(bool, reachesTheServer);

    // Logged in before the one-shot client, so that it is there to see the command's result come
    // back from the server.
    const auto watcher = admin(AliceLogin);
    QTcpSocket oneShot;
    oneShot.connectToHost(QHostAddress::LocalHost, m_rig->port());
    QTRY_COMPARE(oneShot.state(), QAbstractSocket::ConnectedState);
    // Login and command go out in one write, so the command does not wait for any answer to the
    // login.
    oneShot.write(login + "\r\n" + line + "\r\n");
    // Qt sends what is still waiting to be written before it closes, so both lines leave the
    // client.
    oneShot.disconnectFromHost();

    const QString name = QString::fromLatin1(login.left(login.indexOf(':')));
    const QRegularExpression received(exactly(QStringLiteral("received: \"%1\"").arg(QString::fromLatin1(line))));
    if (reachesTheServer) {
        QVERIFY(m_rig->waitForServerLog(received, ReplyTimeoutMs));
        // The line comes back with the sender's name in front: for the first row, "alice: say
        // one-shot".
        QVERIFY(watcher->waitForLine(name.toLatin1() + ": " + line));
        QVERIFY(m_rig->waitForLog(exactly(QStringLiteral("%1 sent \"%2\"").arg(name, QString::fromLatin1(line)))));
    } else {
        // The refusal is waited for first. Looking at the server's log any earlier would prove
        // nothing, as the relay might not have judged the line yet.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m_rig->count(exactly(QStringLiteral("may not send"))) > 0
                    || m_rig->count(exactly(QStringLiteral("refused: wrong password"))) > 0;
            },
            ReplyTimeoutMs));
        // The line a watcher would see, had it been sent, is not; nor did the server get it.
        QTest::qWait(200);
        // A timeout of 0 asks about the log as it stands now; the time for a stray line to arrive
        // was given just above.
        QVERIFY(!m_rig->waitForServerLog(received, 0));
    }
    // Holds for all the rows: the client's early close must not be what ended its login, neither
    // for a right password nor for a wrong one.
    QCOMPARE(m_rig->count(exactly(QStringLiteral("the connection has closed"))), 0);
}

void TestRelayRuntime::rolesJudgeTheLineAsALenientServer_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("viewer REFRESH") << "viewer" << QByteArray("REFRESH") << true;
    // Blanks around a command do not change what it is: a space, a tab or the byte 0xA0, the
    // no-break space of Latin-1, still leave a plain REFRESH.
    QTest::newRow("viewer space REFRESH") << "viewer" << QByteArray(" REFRESH") << true;
    QTest::newRow("viewer tab REFRESH") << "viewer" << QByteArray("\tREFRESH") << true;
    QTest::newRow("viewer REFRESH no-break space") << "viewer" << QByteArray("REFRESH\xa0") << true;
    QTest::newRow("viewer say") << "viewer" << QByteArray("say hi") << false;
    QTest::newRow("viewer REFRESH and more") << "viewer" << QByteArray("REFRESH x") << false;
    // QByteArrayLiteral keeps the NUL at the front. QByteArray built from the same text would stop
    // at it and be empty, and the row would test an empty line.
    QTest::newRow("viewer NUL REFRESH") << "viewer" << QByteArrayLiteral("\0REFRESH") << false;
    QTest::newRow("moderator say") << "moderator" << QByteArray("say hi") << true;
    QTest::newRow("moderator SHUTDOWN") << "moderator" << QByteArray("SHUTDOWN") << false;
    QTest::newRow("moderator shutdown") << "moderator" << QByteArray("shutdown") << false;
    QTest::newRow("moderator space SHUTDOWN") << "moderator" << QByteArray("  SHUTDOWN") << false;
    // A hex escape takes in all the hex digits that follow it. It ends after two here because 'S'
    // is not one; a command starting with A to F would need the string split.
    QTest::newRow("moderator vertical tab SHUTDOWN") << "moderator" << QByteArray("\x0bSHUTDOWN") << false;
    QTest::newRow("moderator form feed SHUTDOWN") << "moderator" << QByteArray("\x0cSHUTDOWN") << false;
    QTest::newRow("moderator no-break space SHUTDOWN") << "moderator" << QByteArray("\xa0SHUTDOWN") << false;
    QTest::newRow("moderator NUL SHUTDOWN") << "moderator" << QByteArrayLiteral("\0SHUTDOWN") << false;
    // A server that ends lines at a lone CR would read "SHUTDOWN" as a second command, so the CR
    // alone is enough to refuse the line.
    QTest::newRow("moderator say CR SHUTDOWN") << "moderator" << QByteArray("say x\rSHUTDOWN") << false;
    QTest::newRow("moderator SHUTDOWN trailing blanks") << "moderator" << QByteArray("SHUTDOWN \t\xa0") << false;
    // The denied prefix is "/BAN " with a space. The line has lower case and a tab, and must match
    // all the same.
    QTest::newRow("moderator banned prefix split by a tab") << "banless" << QByteArray("/ban\tTom") << false;
    // A denied prefix counts only at the start of the line, so talking about the command stays
    // allowed.
    QTest::newRow("moderator ban word inside") << "banless" << QByteArray("say /ban Tom") << true;
    QTest::newRow("owner anything") << "owner" << QByteArray("SHUTDOWN") << true;
    // The owner may send any command, yet CR and NUL are refused for this role as well: they are a
    // rule for the line, not for the role.
    QTest::newRow("owner CR") << "owner" << QByteArray("say a\rb") << false;
    QTest::newRow("owner NUL") << "owner" << QByteArrayLiteral("say a\0b") << false;
}

void TestRelayRuntime::rolesJudgeTheLineAsALenientServer()
{
    QFETCH(QString, role);
    QFETCH(QByteArray, line);
    QFETCH(bool, allowed);
    // Roles built by hand, so the rows depend on the denied prefixes written here and not on a
    // configuration. A role name that the choice below does not list is judged as this moderator.
    const Relay::Role moderator{QStringLiteral("moderator"), {"SHUTDOWN"}, false};
    const Relay::Role banless{QStringLiteral("banless"), {"/BAN "}, false};
    const Relay::Role judge = role == QLatin1String("viewer") ? Relay::viewerRole()
        : role == QLatin1String("owner")                      ? Relay::ownerRole()
        : role == QLatin1String("banless")                    ? banless
                                                              : moderator;
    QCOMPARE(judge.allows(line), allowed);
}

void TestRelayRuntime::disguisedLinesNeverReachTheServer_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    // The answer repeats the line as it was sent, its leading space included, hence the two spaces
    // after the colon.
    QTest::newRow("a viewer's padded command")
        << VicLogin << QByteArray(" say hi") << QByteArray("Not allowed for viewer:  say hi");
    QTest::newRow("a moderator's vertical tab")
        << BobLogin << QByteArray("\x0bSHUTDOWN") << QByteArray("Not allowed for moderator: \x0bSHUTDOWN");
    // The moderator's role refuses this line too, but the answer is the one about the bytes, so
    // that reason has to come before the role's.
    QTest::newRow("a moderator's CR") << BobLogin << QByteArray("say x\rSHUTDOWN")
                                      << QByteArray("Not sent: the line holds a CR or NUL byte, which the relay never "
                                                    "sends on.");
    QTest::newRow("an owner's NUL") << AliceLogin << QByteArrayLiteral("say x\0SHUTDOWN")
                                    << QByteArray("Not sent: the line holds a CR or NUL byte, which the relay never "
                                                  "sends on.");
}

void TestRelayRuntime::disguisedLinesNeverReachTheServer()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    const auto client = admin(login);
    client->send(line);
    QVERIFY(client->waitForLine(answer));
    // What follows on the same connection still goes: the refusal came first.
    client->send("REFRESH");
    // The block also shows that the relay and the server have dealt with what came before it, so
    // the two looks at the server's log below need no waiting.
    QVERIFY(client->waitForBlocks(1));
    // The pattern fits a received line that does not begin with REFRESH: it would find received:
    // "say hi" but passes over received: "REFRESH".
    QVERIFY(!m_rig->waitForServerLog(QRegularExpression(QStringLiteral("received: \"(?!REFRESH)")), 0));
    QVERIFY(!m_rig->waitForServerLog(QRegularExpression(QStringLiteral("shutting down")), 0));
}

void TestRelayRuntime::changingAUserEndsTheirSessions_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("told");
    QTest::newRow("removed") << QStringList{QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("bob")}
                             << QByteArray("Your session has ended: you were removed from the relay's users.");
    QTest::newRow("new password") << QStringList{QStringLiteral("user"), QStringLiteral("passwd"),
                                                 QStringLiteral("bob")}
                                  << QByteArray("Your session has ended: your password was changed.");
}

void TestRelayRuntime::changingAUserEndsTheirSessions()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, told);
    // Two sessions of one user, so the command has to find both; its output is checked for that
    // number further down.
    const auto bobShell = admin(BobLogin);
    const auto bobTail = admin(BobLogin);
    const auto alice = admin(AliceLogin);
    // The password file is made by the rig of the running test, so its path cannot be part of the
    // data row.
    if (command.contains(QStringLiteral("passwd")))
        command << QStringLiteral("--password-file") << m_rig->rig().passwordFile("bob-new-password");

    const TestSupport::RelayRig::Output output = m_rig->command(command);
    QVERIFY2(output.code == 0, qPrintable(output.err));
    QVERIFY2(output.out.contains(QStringLiteral("ended 2 open session(s) of bob")), qPrintable(output.out));
    for (ProtocolClient *bob : {bobShell.get(), bobTail.get()}) {
        QVERIFY(bob->waitForClosed());
        // Read after the close: the reason has to be sent before the connection ends, or the admin
        // would only see it drop.
        QVERIFY(bob->lines().contains(told));
    }
    QVERIFY(!alice->isClosed());
    QCOMPARE(m_rig->runtime().sessions().size(), 1);
}

void TestRelayRuntime::whoListsTheAdminsLoggedIn()
{
    // Set before the logins, as it is the time they are recorded with. It is a whole second
    // because the ISO text is turned back into milliseconds and compared exactly, and a fraction
    // could be lost on the way.
    m_clock.now = QDateTime(QDate(2026, 5, 4), QTime(3, 2, 1), Qt::UTC).toMSecsSinceEpoch();
    const auto alice = admin(AliceLogin);
    const auto vic = admin(VicLogin);

    const TestSupport::RelayRig::Output output = m_rig->command({QStringLiteral("who"), QStringLiteral("--json")});
    QVERIFY2(output.code == 0, qPrintable(output.err));
    const QStringList lines = output.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("alice"));
    QCOMPARE(first.value(QStringLiteral("role")).toString(), QStringLiteral("owner"));
    // Only the address is compared; the system picks the client's port.
    QVERIFY(first.value(QStringLiteral("from")).toString().startsWith(QStringLiteral("127.0.0.1:")));
    QCOMPARE(QDateTime::fromString(first.value(QStringLiteral("since")).toString(), Qt::ISODate).toMSecsSinceEpoch(),
             m_clock.now);
    QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).object().value(QStringLiteral("name")).toString(),
             QStringLiteral("vic"));

    const TestSupport::RelayRig::Output text = m_rig->command({QStringLiteral("who")});
    QVERIFY(text.out.startsWith(QStringLiteral("alice\towner\t127.0.0.1:")));
}

void TestRelayRuntime::adminsAreToldWhyTheRelayStops()
{
    const auto alice = admin(AliceLogin);
    // The reason is given without a full stop. The relay puts it into its own sentence and adds
    // the stop, as the expected line shows.
    m_rig->runtime().stop(QStringLiteral("the game server refused the relay's password"));
    QVERIFY(alice->waitForClosed());
    QVERIFY(alice->lines().contains("The relay is stopping: the game server refused the relay's password."));
}

// The server is the test's: one REFRESH upstream for all who ask while it is
// on its way, each asker answered as often as it asked; one unanswered past
// the late-answer time is answered from the held block, and is not asked
// again on top, and its block, when it comes, goes to nobody.
void TestRelayRuntime::statusRequestsAreSharedAndLateOnesAnsweredFromHeld()
{
    // Declared before the relay's rig, so it is destroyed after it and the relay does not lose its
    // server while it is still running.
    LoopbackPeer server;
    connect(&server, &LoopbackPeer::lineReceived, &server, [&server](const QByteArray &line) {
        if (line == RuntimeRig::ServerPassword)
            server.sendLine(Welcome);
    });
    RuntimeRig played;
    QVERIFY(QFile::copy(m_users->rig().url().path, played.rig().url().path));
    RuntimeRig::Options options;
    options.serverPort = server.port();
    // Short, to keep the test quick, but longer than the 100 ms wait below. Otherwise the first
    // request could count as late before the test has answered it.
    options.lateAnswer = std::chrono::milliseconds(300);
    QVERIFY(played.start(options));
    const auto alice = played.connect(AliceLogin);
    const auto vic = played.connect(VicLogin);
    for (const auto *client : {alice.get(), vic.get()})
        QTRY_VERIFY_WITH_TIMEOUT(hasLineStarting(*client, Welcome), ReplyTimeoutMs);

    alice->send("REFRESH");
    vic->send("REFRESH");
    vic->send("REFRESH");
    // Two lines: the relay's password and one REFRESH.
    QVERIFY(server.waitForLines(2));
    QTest::qWait(100);  // the others' requests reach the relay
    // Three requests have been made by now, one by Alice and two by Vic, and the server has seen a
    // single one.
    QCOMPARE(server.lines().count("REFRESH"), 1);
    const TRefreshBlock block = Demo::encodeRefreshBlock(Demo::DemoMatch(4711).blockContent());
    // The reply is a line saying REFRESH with the block's raw bytes right behind it. It serves all
    // three requests: one block for Alice, two for Vic.
    server.send("REFRESH\r\n" + Demo::toBytes(block));
    QVERIFY(alice->waitForBlocks(1));
    QVERIFY(vic->waitForBlocks(2));
    QCOMPARE(alice->lastBlock(), block);

    // The test leaves this one unanswered. The third line shows that it went upstream, since the
    // earlier exchange was complete, and the second block can then only be the held one.
    alice->send("REFRESH");
    QVERIFY(server.waitForLines(3));
    QVERIFY(alice->waitForBlocks(2));
    // A held block comes with a line that says so. Its start and its end are checked; what stands
    // between them is left open.
    QVERIFY(std::any_of(alice->lines().cbegin(), alice->lines().cend(), [](const QByteArray &line) {
        return line.startsWith(Admin::ProtocolLines::RelayHeldStatusPrefix)
            && line.endsWith(": " + Admin::ProtocolLines::RelayHeldLate);
    }));
    vic->send("REFRESH");  // the server is behind: answered at once, not asked again
    QVERIFY(vic->waitForBlocks(3));
    QCOMPARE(server.lines().count("REFRESH"), 2);

    server.send("REFRESH\r\n" + Demo::toBytes(block));
    // Sent behind the late block on the same connection, so once this line has reached an admin, a
    // block passed on would have reached them before it. The counts below can then be read without
    // a delay.
    server.sendLine("after the late block");
    QVERIFY(alice->waitForLine("after the late block"));
    QVERIFY(vic->waitForLine("after the late block"));
    // Alice has one shared and one held block, Vic two shared and one held; the late block adds to
    // neither.
    QCOMPARE(alice->blocks(), 2);
    QCOMPARE(vic->blocks(), 3);
}

// What one read of the server brings is handed on in one piece, cut only
// where the order matters: lines, a status block and lines in one segment
// reach the admin who asked in that order, byte for byte, and the store;
// and a burst far larger than an admin's queue, to an admin who stops
// reading for a while (the relay holds the server back meanwhile), reaches
// every admin and the store whole, each line once, in order.
void TestRelayRuntime::serverBurstsKeepTheirOrderAndBytesThroughHoldingBack()
{
    LoopbackPeer server;
    connect(&server, &LoopbackPeer::lineReceived, &server, [&server](const QByteArray &line) {
        if (line == RuntimeRig::ServerPassword)
            server.sendLine(Welcome);
    });
    RuntimeRig played;
    QVERIFY(QFile::copy(m_users->rig().url().path, played.rig().url().path));
    RuntimeRig::Options options;
    options.serverPort = server.port();
    QVERIFY(played.start(options));
    RawAdmin alice(played.port(), AliceLogin);
    RawAdmin vic(played.port(), VicLogin);
    // What a new admin receives before anything else: the server's greeting between the two lines
    // that mark a replay. Both clients must have exactly this before the test goes on, as later
    // comparisons build on it.
    const QByteArray replayed =
        framed({Admin::ProtocolLines::RelayReplayStart, Welcome, Admin::ProtocolLines::RelayReplayEnd});
    QTRY_COMPARE_WITH_TIMEOUT(alice.bytes(), replayed, ReplyTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(vic.bytes(), replayed, ReplyTimeoutMs);

    alice.send("REFRESH");
    // The server must have the request before it answers, so that the block has somebody waiting
    // for it.
    QTRY_COMPARE_WITH_TIMEOUT(server.lines().count("REFRESH"), 1, ReplyTimeoutMs);
    const QByteArray block = Demo::toBytes(Demo::encodeRefreshBlock(Demo::DemoMatch(4711).blockContent()));
    // One write with mixed line ends and an empty line. The relay passes "a2" on with CR LF
    // although it came with a bare LF, and drops the empty line between b1 and b2, as the expected
    // bytes show.
    server.send("a1\r\na2\nREFRESH\r\n" + block + "b1\r\n\r\nb2\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(alice.bytes(), replayed + "a1\r\na2\r\nREFRESH\r\n" + block + "b1\r\nb2\r\n",
                              ReplyTimeoutMs);
    // Vic did not ask, so he gets neither the block nor the REFRESH line in front of it, just the
    // four lines around them.
    QTRY_COMPARE_WITH_TIMEOUT(vic.bytes(), replayed + "a1\r\na2\r\nb1\r\nb2\r\n", ReplyTimeoutMs);

    // 6 MB: more than the system's buffers on the way to Vic take, so the
    // relay's own queue for him passes its high-water mark.
    QList<QByteArray> burst;
    for (int i = 0; i < 60000; ++i)
        burst << "burst " + QByteArray::number(i).rightJustified(6, '0') + ' ' + QByteArray(87, char('a' + i % 26));
    // Worked out before the burst is sent, while bytes() still holds only what came before it.
    const QByteArray forAlice = alice.bytes() + framed(burst);
    const QByteArray forVic = vic.bytes() + framed(burst);
    vic.pause();
    server.send(framed(burst));
    // Time for the backlog to build up while Vic is not reading.
    QTest::qWait(1500);
    vic.resume();
    // Waits for at least the expected size rather than for equal bytes. This avoids comparing 6 MB
    // in each round, and too many bytes end the wait as well and then fail the exact comparison.
    const bool all = QTest::qWaitFor(
        [&] { return vic.bytes().size() >= forVic.size() && alice.bytes().size() >= forAlice.size(); }, ReplyTimeoutMs);
    QVERIFY2(all,
             qPrintable(QStringLiteral("alice %1 of %2, vic %3 of %4; %5")
                            .arg(alice.bytes().size())
                            .arg(forAlice.size())
                            .arg(vic.bytes().size())
                            .arg(forVic.size())
                            .arg(played.log().join(u'\n'))));
    QCOMPARE(alice.bytes(), forAlice);
    QCOMPARE(vic.bytes(), forVic);

    QVERIFY(played.waitForStored());
    const QList<QByteArray> stored = storedServerLines(played.rig());
    const QList<QByteArray> expected = QList<QByteArray>{"a1", "a2", "b1", "b2"} + burst;
    // Starts at "a1" because the store also holds what the server said earlier, such as its
    // greeting. The expected list has no REFRESH and no empty line, so neither may be stored as a
    // server line.
    QCOMPARE(stored.mid(stored.indexOf("a1")), expected);
}

// The viewer of this team sees no addresses, in answered and in held blocks;
// the owner sees the block as the server sent it.
void TestRelayRuntime::aRoleKeptFromAddressesGetsBlocksWithoutThem()
{
    LoopbackPeer server;
    connect(&server, &LoopbackPeer::lineReceived, &server, [&server](const QByteArray &line) {
        if (line == RuntimeRig::ServerPassword)
            server.sendLine(Welcome);
    });
    RuntimeRig played;
    QVERIFY(QFile::copy(m_users->rig().url().path, played.rig().url().path));
    RuntimeRig::Options options;
    options.serverPort = server.port();
    options.lateAnswer = std::chrono::milliseconds(300);
    // Added to this relay's configuration for the viewer's role alone; the owner's blocks stay
    // whole.
    options.moreToml = QStringLiteral("[roles.viewer]\nhide_addresses = true\n");
    QVERIFY(played.start(options));
    const auto alice = played.connect(AliceLogin);
    const auto vic = played.connect(VicLogin);
    for (const auto *client : {alice.get(), vic.get()})
        QTRY_VERIFY_WITH_TIMEOUT(hasLineStarting(*client, Welcome), ReplyTimeoutMs);

    const TRefreshBlock block = Demo::encodeRefreshBlock(Demo::DemoMatch(4711).blockContent());
    const TRefreshBlock hidden = Relay::blockWithoutAddresses(block);
    // Makes sure that the demo block has addresses to hide. If both were equal, the comparisons
    // for Vic would pass without showing anything.
    QVERIFY(hidden != block);
    alice->send("REFRESH");
    vic->send("REFRESH");
    QVERIFY(server.waitForLines(2));
    server.send("REFRESH\r\n" + Demo::toBytes(block));
    QVERIFY(alice->waitForBlocks(1));
    QVERIFY(vic->waitForBlocks(1));
    QVERIFY(alice->lastBlock() == block);
    // One block from the server becomes two different answers, so hiding the addresses for Vic
    // must not change what Alice is sent.
    QVERIFY(vic->lastBlock() == hidden);

    // Unanswered: both get the held block, each as their role sees it.
    alice->send("REFRESH");
    vic->send("REFRESH");
    // The server stays silent, so these blocks come after the 300 ms. That Alice still gets the
    // addresses shows that the held block is kept whole and cut down for the role that receives
    // it.
    QVERIFY(alice->waitForBlocks(2));
    QVERIFY(vic->waitForBlocks(2));
    QVERIFY(alice->lastBlock() == block);
    QVERIFY(vic->lastBlock() == hidden);
}

// Runs the tests in a QCoreApplication: the sockets and waits need an event loop, but no display.
// The moc file is included because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestRelayRuntime)
#include "tst_relay_runtime.moc"
