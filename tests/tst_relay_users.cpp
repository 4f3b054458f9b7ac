// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's admins: the user commands on a real store, the Argon2id hashes
// they keep, and login checks off the event loop, on SQLite and PostgreSQL.
#include "relay/PasswordHash.h"
#include "relay/PasswordVerifier.h"
#include "relay/Store.h"
#include "relay/Users.h"
#include "support/RelayRig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using TestSupport::RelayRig;

namespace {

// Argon2id with libsodium's interactive limits takes a fraction of a second; a
// busy machine may take several times that.
constexpr int CheckTimeoutMs = 30000;

const QString Moderator = QStringLiteral("moderator");

}  // namespace

// Runs the relay's user commands through a RelayRig and then looks at the result from outside: the
// commands' output, the audit, the stored rows and the answers of a PasswordVerifier. init()
// builds a new rig before each test and cleanup() drops it, so the users one test adds are not
// there for the next. addUser() brings users into the store, and check() turns the verifier's
// asynchronous answer into a return value. Tests that change users keep one verifier across the
// change, since what it remembers is part of what they look at.
class TestRelayUsers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();
    void cleanup();

    void addListRemove();
    void addRefusals_data();
    void addRefusals();
    void passwordTypedTwice();
    void keepsOnlyHashes();
    void checksLogins_data();
    void checksLogins();
    void checksFollowChanges();
    void storeFailureIsNoRejection();
    void checksFromMemoryWhileTheStoreIsAway();

private:
    // user add NAME --role ROLE --password-file (a file holding password)
    RelayRig::Output addUser(const QString &name, const QString &role, const QByteArray &password);
    // Blocks in a nested event loop until the verifier has answered, or until CheckTimeoutMs has
    // passed.
    Relay::LoginCheck check(Relay::PasswordVerifier &verifier, const QString &name, const QByteArray &password);

    // Null outside a test. addUser() and the tests use it unchecked, which holds because init()
    // fills it first and a skip or failure there keeps the test body from running.
    std::unique_ptr<RelayRig> m_rig;
};

// The tests call hashPassword() and PasswordVerifier in this process, and libsodium has to be
// initialised before its other functions are used. A failure here ends the run before the first
// test.
void TestRelayUsers::initTestCase()
{
    QVERIFY(Relay::initialiseSodium());
}

// Rows added here are global data: Qt Test runs each test function once per row, and one with a
// table of its own once per pair of rows.
void TestRelayUsers::initTestCase_data()
{
    RelayRig::addBackendRows();
}

void TestRelayUsers::init()
{
    m_rig = RelayRig::forCurrentBackend();
    // Has to come before the check below. A skipped rig gives its reason through unavailable()
    // too, so the other order would report a backend that is merely absent as a failure.
    if (m_rig->skipped())
        QSKIP(qPrintable(m_rig->unavailable()));
    QVERIFY2(m_rig->unavailable().isEmpty(), qPrintable(m_rig->unavailable()));
}

// Verifiers and connections are locals of the tests, so they are already gone when the rig goes.
void TestRelayUsers::cleanup()
{
    m_rig.reset();
}

// The password goes in through a file, so no typed answers are needed. The caller has to look at
// the code of the output: nothing is checked here.
RelayRig::Output TestRelayUsers::addUser(const QString &name, const QString &role, const QByteArray &password)
{
    return m_rig->run({QStringLiteral("user"), QStringLiteral("add"), name, QStringLiteral("--role"), role,
                       QStringLiteral("--password-file"), m_rig->passwordFile(password)});
}

// The QVERIFY and QCOMPARE macros leave with a plain return, which a function with a result cannot
// use. Trouble is therefore reported as StoreFailed with a text in error, and a caller that
// expects Accepted or Rejected fails on it.
Relay::LoginCheck TestRelayUsers::check(Relay::PasswordVerifier &verifier, const QString &name,
                                        const QByteArray &password)
{
    // Listens before the question is asked, so that an answer emitted from within check() is
    // counted and not missed.
    QSignalSpy checked(&verifier, &Relay::PasswordVerifier::checked);
    verifier.check(7, name, password);
    // Never answered from within check(): the caller's event loop goes on.
    if (checked.count() != 0 || !checked.wait(CheckTimeoutMs))
        return {Relay::LoginCheck::Outcome::StoreFailed, name, {}, QStringLiteral("no answer, or one too early")};
    // The signal carries the ticket first and the LoginCheck second. The 7 is arbitrary; it has to
    // come back unchanged.
    if (checked.first().at(0).toULongLong() != 7)
        return {Relay::LoginCheck::Outcome::StoreFailed, name, {}, QStringLiteral("another ticket")};
    return checked.first().at(1).value<Relay::LoginCheck>();
}

// Follows two users through add, list and remove, then reads the same story back from the audit.
void TestRelayUsers::addListRemove()
{
    QCOMPARE(addUser(QStringLiteral("alice"), Moderator, "alice-secret").code, 0);
    QCOMPARE(addUser(QStringLiteral("bob"), QStringLiteral("viewer"), "bob-secret").code, 0);

    RelayRig::Output output = m_rig->run({QStringLiteral("user"), QStringLiteral("list")});
    QCOMPARE(output.code, 0);
    const QStringList lines = output.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("alice\tmoderator\t")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("bob\tviewer\t")), qPrintable(lines[1]));

    output = m_rig->run({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("alice")});
    QCOMPARE(output.code, 0);
    // The same removal again: now it is an error with exit code 1, and it must leave no audit
    // line. The list of events at the end would otherwise have four entries, not three.
    output = m_rig->run({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("alice")});
    QCOMPARE(output.code, 1);
    QCOMPARE(output.err, QStringLiteral("vantor-admin-relay: there is no user alice\n"));
    // One JSON object on a line, with bob alone left. The start and the end are compared
    // separately, because the value of "changed" between them differs from run to run.
    output = m_rig->run({QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(output.code, 0);
    QVERIFY2(output.out.startsWith(QStringLiteral("{\"changed\":\"")), qPrintable(output.out));
    QVERIFY(output.out.endsWith(QStringLiteral("\"name\":\"bob\",\"role\":\"viewer\",\"totp\":false}\n")));

    // Each change is in the audit, with who made it; a failed one is not.
    output = m_rig->run({QStringLiteral("audit")});
    QCOMPARE(output.code, 0);
    QStringList events;
    // An audit line has five fields separated by tabs. The event, the user name and the detail are
    // compared; the first and fourth fields are not.
    for (const QString &line : output.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        QCOMPARE(fields.size(), 5);
        QVERIFY2(fields[4].contains(QStringLiteral("by ")), qPrintable(line));
        QString detail = fields[4];
        // Cuts off who made the change, which depends on the machine. "role moderator by X"
        // becomes "role moderator". A removal has nothing but "by X", which the ^ branch turns
        // into an empty text; the blank then left after "user-removed alice" goes with trimmed().
        detail.remove(QRegularExpression(QStringLiteral("(^| )by .*$")));
        events.append((fields[1] + u' ' + fields[2] + u' ' + detail).trimmed());
    }
    QCOMPARE(events,
             (QStringList{"user-added alice role moderator", "user-added bob role viewer", "user-removed alice"}));
}

// Each row gives the command line, what is typed at the password prompts, the exit code and the
// first line of the error. Code 2 stands for a command that cannot be carried out as given, code 1
// for one that is refused because of the password or the users in the store.
void TestRelayUsers::addRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");

    const QStringList add = {"user", "add"};
    // carol exists already, because addRefusals() adds her before it runs the row. The two typed
    // passwords agree, so they cannot be the reason for the refusal.
    QTest::newRow("a user twice") << add + QStringList{"carol", "--role", "owner"}
                                  << QStringList{"carol-secret", "carol-secret"} << 1
                                  << "there is already a user carol (user passwd changes the password)";
    // Nothing is typed in this row and the name rows below, so the role and the name must be
    // checked before a password is asked for. Otherwise the error would be the one about the
    // missing terminal.
    QTest::newRow("unknown role") << add + QStringList{"dave", "--role", "admin"} << QStringList{} << 2
                                  << "there is no role admin (known: guarded, moderator, owner, viewer)";
    QTest::newRow("no role") << add + QStringList{"dave"} << QStringList{} << 2 << "user add needs --role ROLE";
    QTest::newRow("a colon in the name") << add + QStringList{"da:ve", "--role", "owner"} << QStringList{} << 2
                                         << "a user name cannot hold ':', blanks or control characters: da:ve";
    QTest::newRow("a blank in the name") << add + QStringList{"da ve", "--role", "owner"} << QStringList{} << 2
                                         << "a user name cannot hold ':', blanks or control characters: da ve";
    QTest::newRow("no name") << add + QStringList{"--role", "owner"} << QStringList{} << 2
                             << "usage: vantor-admin-relay user add [--config FILE] [--role ROLE] "
                                "[--password-file FILE] NAME";
    // The two differ in the case of the last letter alone, so the comparison must be exact.
    QTest::newRow("typed twice, differently")
        << add + QStringList{"dave", "--role", "owner"} << QStringList{"dave-secret", "dave-secreT"} << 1
        << "the two passwords differ; nothing changed";
    // Five characters, typed the same way twice: the length is the one thing wrong.
    QTest::newRow("too short") << add + QStringList{"dave", "--role", "owner"} << QStringList{"short", "short"} << 1
                               << "a password needs at least 8 characters; nothing changed";
    // Cyrillic letters have no place in Windows-1252. With twelve characters the password is long
    // enough, so it is the encoding that refuses it.
    QTest::newRow("not sendable by the console")
        << add + QStringList{"dave", "--role", "owner"}
        << QStringList{"\u043F\u0430\u0440\u043E\u043B\u044C-12345", "\u043F\u0430\u0440\u043E\u043B\u044C-12345"} << 1
        << "the password holds characters that the console cannot send (it sends Windows-1252); nothing changed";
    // The same valid arguments as in the rows above, but with an empty typed list, which leaves
    // the command without a terminal.
    QTest::newRow("no terminal to ask on") << add + QStringList{"dave", "--role", "owner"} << QStringList{} << 2
                                           << "no terminal to ask for the password on: use --password-file FILE";
    QTest::newRow("passwd for nobody") << QStringList{"user", "passwd", "erin"}
                                       << QStringList{"erin-secret", "erin-secret"} << 1 << "there is no user erin";
    QTest::newRow("unknown subcommand") << QStringList{"user", "rename", "carol"} << QStringList{} << 2
                                        << "no command 'user rename'";
}

void TestRelayUsers::addRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, typed);
    QFETCH(int, code);
    QFETCH(QString, error);
    // One user is there beforehand, so the checks below can tell "nothing changed" from "nothing
    // there".
    QCOMPARE(addUser(QStringLiteral("carol"), QStringLiteral("owner"), "carol-secret").code, 0);

    const RelayRig::Output output = m_rig->run(arguments, typed);
    QCOMPARE(output.code, code);
    // Compares the first line of the error output; what may follow it is left open.
    QCOMPARE(output.err.section(u'\n', 0, 0), QStringLiteral("vantor-admin-relay: ") + error);
    // Nothing changed: carol alone, with her password, and nothing more in the audit.
    const RelayRig::Output list = m_rig->run({QStringLiteral("user"), QStringLiteral("list")});
    // Every listed user ends in one line feed, so one line feed means one user. The single line of
    // the audit below is carol's own addition.
    QCOMPARE(list.out.count(u'\n'), 1);
    QCOMPARE(m_rig->run({QStringLiteral("audit")}).out.count(u'\n'), 1);
    Relay::PasswordVerifier verifier(m_rig->url());
    QCOMPARE(check(verifier, QStringLiteral("carol"), "carol-secret").outcome, Relay::LoginCheck::Outcome::Accepted);
}

// Types a password with characters beyond ASCII and then logs in with the bytes the console would
// send. The command has to hash the Windows-1252 form: in UTF-8 "é" would be the two bytes c3 a9
// and "€" the three bytes e2 82 ac, and the login below would be rejected.
void TestRelayUsers::passwordTypedTwice()
{
    // What the console sends is Windows-1252: "€" is the byte 0x80.
    const RelayRig::Output output =
        m_rig->run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("frank"), QStringLiteral("--role"),
                    QStringLiteral("owner")},
                   {QStringLiteral("caf\u00E9 \u20AC 1234"), QStringLiteral("caf\u00E9 \u20AC 1234")});
    // Compared before the exit code, so that a failing run shows its message and not just a
    // number.
    QCOMPARE(output.err, QString());
    QCOMPARE(output.code, 0);
    Relay::PasswordVerifier verifier(m_rig->url());
    // The blanks after \xe9 and \x80 also end the escapes; a hex digit directly behind one would
    // be read as part of it.
    QCOMPARE(check(verifier, QStringLiteral("frank"), "caf\xe9 \x80 1234").outcome,
             Relay::LoginCheck::Outcome::Accepted);
}

void TestRelayUsers::keepsOnlyHashes()
{
    QCOMPARE(addUser(QStringLiteral("alice"), Moderator, "alice-plain-secret").code, 0);
    // Stays open to the end of the test. SQLite normally removes the write-ahead log when the last
    // connection closes, and the search below is meant to see that file as well.
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("look"));
    QString error;
    const std::optional<Relay::User> alice = Relay::findUser(connection.database(), QStringLiteral("alice"), &error);
    QVERIFY(alice);
    // libsodium's text form of a hash starts with the algorithm and holds the parameters and the
    // salt too, so this one column is enough to check a password later.
    QVERIFY2(alice->passwordHash.startsWith("$argon2id$"), alice->passwordHash.constData());
    QVERIFY(!alice->passwordHash.contains("alice-plain-secret"));
    // Nor anywhere in SQLite's files (the database and its write-ahead log).
    if (m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite) {
        const QDir dir = QFileInfo(m_rig->url().path).dir();
        // Lists the files next to the database and does not go into subdirectories. A password
        // file left in the same directory would fail this search.
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("alice-plain-secret"), qPrintable(name));
        }
    }
}

// Each row is one login against alice and bob. A rejected login expects an empty role: the answer
// must not tell which role the name has.
void TestRelayUsers::checksLogins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("role");

    const int accepted = int(Relay::LoginCheck::Outcome::Accepted);
    const int rejected = int(Relay::LoginCheck::Outcome::Rejected);
    QTest::newRow("right") << "alice" << QByteArray("alice-secret") << accepted << "moderator";
    QTest::newRow("other user, other role") << "bob" << QByteArray("bob-secret!") << accepted << "viewer";
    QTest::newRow("wrong password") << "alice" << QByteArray("alice-secreT") << rejected << "";
    QTest::newRow("another's password") << "alice" << QByteArray("bob-secret!") << rejected << "";
    // A trailing blank makes it another password; nothing may be trimmed on the way.
    QTest::newRow("password and more") << "alice" << QByteArray("alice-secret ") << rejected << "";
    QTest::newRow("empty password") << "alice" << QByteArray() << rejected << "";
    // Same outcome as a wrong password, so the answer does not show whether the name exists.
    QTest::newRow("unknown name") << "mallory" << QByteArray("alice-secret") << rejected << "";
    // Names are compared with their case on both backends.
    QTest::newRow("name in another case") << "Alice" << QByteArray("alice-secret") << rejected << "";
}

void TestRelayUsers::checksLogins()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, password);
    QFETCH(int, outcome);
    QFETCH(QString, role);
    QCOMPARE(addUser(QStringLiteral("alice"), Moderator, "alice-secret").code, 0);
    QCOMPARE(addUser(QStringLiteral("bob"), QStringLiteral("viewer"), "bob-secret!").code, 0);

    Relay::PasswordVerifier verifier(m_rig->url());
    const Relay::LoginCheck result = check(verifier, name, password);
    // A rejection is a proper answer and not a failure, so the error is empty in every row.
    QCOMPARE(result.error, QString());
    QCOMPARE(int(result.outcome), outcome);
    // The name comes back as it was asked, also for a user that does not exist.
    QCOMPARE(result.name, name);
    QCOMPARE(result.role, role);
}

// Keeps one verifier through a password change and a removal: an answer it gave before must not
// outlive the change.
void TestRelayUsers::checksFollowChanges()
{
    QCOMPARE(addUser(QStringLiteral("alice"), Moderator, "alice-secret").code, 0);
    Relay::PasswordVerifier verifier(m_rig->url());

    // Several at once: all answered, each under its own ticket.
    QSignalSpy checked(&verifier, &Relay::PasswordVerifier::checked);
    // Ticket 3 alone carries the right password, so an answer delivered under a wrong ticket shows
    // up as a wrong outcome.
    for (quint64 ticket = 1; ticket <= 5; ++ticket)
        verifier.check(ticket, QStringLiteral("alice"), ticket == 3 ? "alice-secret" : "wrong-secret");
    // No event loop has run since the calls, so none of the five can have been answered yet.
    QCOMPARE(verifier.pending(), 5);
    // Five times the limit of one check leaves room for the hashes to be computed one after
    // another.
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 5, 5 * CheckTimeoutMs);
    QCOMPARE(verifier.pending(), 0);
    for (const QList<QVariant> &result : checked) {
        // Goes by the ticket and not by the position in the spy, so the answers may arrive in any
        // order.
        const bool right = result.at(0).toULongLong() == 3;
        QCOMPARE(result.at(1).value<Relay::LoginCheck>().outcome,
                 right ? Relay::LoginCheck::Outcome::Accepted : Relay::LoginCheck::Outcome::Rejected);
    }

    // A new password takes effect at the next login, without a restart.
    const RelayRig::Output passwd =
        m_rig->run({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("alice"),
                    QStringLiteral("--password-file"), m_rig->passwordFile("alice-new-secret")});
    QCOMPARE(passwd.code, 0);
    // The old password is tried first.
    QCOMPARE(check(verifier, QStringLiteral("alice"), "alice-secret").outcome, Relay::LoginCheck::Outcome::Rejected);
    QCOMPARE(check(verifier, QStringLiteral("alice"), "alice-new-secret").outcome,
             Relay::LoginCheck::Outcome::Accepted);

    // With the user gone, even the password accepted just now is rejected.
    QCOMPARE(m_rig->run({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("alice")}).code, 0);
    QCOMPARE(check(verifier, QStringLiteral("alice"), "alice-new-secret").outcome,
             Relay::LoginCheck::Outcome::Rejected);
}

void TestRelayUsers::storeFailureIsNoRejection()
{
    // The store cannot be opened: the runtime must tell the admin so, not
    // count it as a wrong password towards a lock-out.
    Relay::DatabaseUrl url = m_rig->url();
    // SQLite creates a missing file but no missing directory, so this path cannot be opened. For
    // PostgreSQL a host that starts with a slash is the directory of the server's socket, and
    // there is none in this one.
    if (url.kind == Relay::DatabaseUrl::Kind::SQLite)
        url.path = m_rig->dir() + QStringLiteral("/missing/relay.db");
    else
        url.host = m_rig->dir() + QStringLiteral("/no-cluster-here");
    // A new verifier that has never reached a store, so it has no users in memory to answer from.
    // That is the difference from the next test, where the same kind of failure still gives
    // answers.
    Relay::PasswordVerifier verifier(url);
    const Relay::LoginCheck result = check(verifier, QStringLiteral("alice"), "alice-secret");
    QCOMPARE(result.outcome, Relay::LoginCheck::Outcome::StoreFailed);
    QVERIFY(!result.error.isEmpty());
    // The error text is there to be shown, so it must not carry the password.
    QVERIFY(!result.error.contains(QStringLiteral("alice-secret")));
}

// Takes the store away under a running verifier, checks logins against what it remembers, changes
// the users, brings the store back and checks that the changes count.
void TestRelayUsers::checksFromMemoryWhileTheStoreIsAway()
{
    using Outcome = Relay::LoginCheck::Outcome;
    const bool sqlite = m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite;
    QCOMPARE(addUser(QStringLiteral("alice"), Moderator, "alice-secret").code, 0);
    QCOMPARE(addUser(QStringLiteral("bob"), QStringLiteral("viewer"), "bob-secret!").code, 0);
    Relay::PasswordVerifier verifier(m_rig->url());
    // This check reads the store and so fills the memory used below. It asks for alice alone, yet
    // bob is accepted later without having logged in: the verifier must remember the users, not
    // just past logins.
    QCOMPARE(check(verifier, QStringLiteral("alice"), "alice-secret").fromMemory, false);

    // Away: the SQLite files are moved out of the way, as by `mv` or `rm`;
    // the PostgreSQL cluster stops.
    const QString path = m_rig->url().path;
    const QString aside = m_rig->dir() + QStringLiteral("/aside.db");
    if (sqlite) {
        // The files belong together: the write-ahead log can hold changes that are not in the
        // database file yet. The -wal and -shm files need not exist, so each is looked for first.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(path + suffix))
                QVERIFY(QFile::rename(path + suffix, aside + suffix));
        }
    } else {
        const QString error = m_rig->takeDatabaseAway();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A remembered user gets the normal answer with the role, and an unknown name is a rejection,
    // not a StoreFailed.
    const struct
    {
        QString name;
        QByteArray password;
        Outcome outcome;
        QString role;
    } whileAway[] = {
        {QStringLiteral("alice"), "alice-secret", Outcome::Accepted, Moderator},
        {QStringLiteral("bob"), "bob-secret!", Outcome::Accepted, QStringLiteral("viewer")},
        {QStringLiteral("alice"), "alice-secreT", Outcome::Rejected, {}},
        {QStringLiteral("mallory"), "alice-secret", Outcome::Rejected, {}},
    };
    for (const auto &login : whileAway) {
        const Relay::LoginCheck result = check(verifier, login.name, login.password);
        QCOMPARE(result.outcome, login.outcome);
        QCOMPARE(result.role, login.role);
        QVERIFY(result.fromMemory);
        // An answer from memory carries the store's error along with a valid outcome. A non-empty
        // error alone therefore does not mean that the check failed.
        QVERIFY(!result.error.isEmpty());
        QVERIFY(!result.error.contains(QString::fromLatin1(login.password)));
    }
    // Checking never made an empty store in the missing one's place.
    if (sqlite)
        QVERIFY(!QFile::exists(path));

    // A change made meanwhile counts from the first check after the store is back.
    if (sqlite) {
        {
            // The inner braces close this connection before the files are moved back. The changes
            // go directly into the moved database, so the store already has them when the verifier
            // sees it again.
            const Relay::StoreConnection moved(*Relay::parseDatabaseUrl(QStringLiteral("sqlite://") + aside).url,
                                               QStringLiteral("aside"));
            QVERIFY2(moved.isOpen(), qPrintable(moved.error()));
            QVERIFY(Relay::setUserPassword(moved.database(), QStringLiteral("alice"),
                                           *Relay::hashPassword("alice-new-secret"))
                        .ok);
            QVERIFY(Relay::removeUser(moved.database(), QStringLiteral("bob")).ok);
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(aside + suffix))
                QVERIFY(QFile::rename(aside + suffix, path + suffix));
        }
    } else {
        // A stopped cluster cannot be changed, so here it comes back first. The verifier is not
        // asked anything until both changes are made, so for it they still happened while the
        // store was away.
        const QString error = m_rig->bringDatabaseBack();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(m_rig
                     ->run({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("alice"),
                            QStringLiteral("--password-file"), m_rig->passwordFile("alice-new-secret")})
                     .code,
                 0);
        QCOMPARE(m_rig->run({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("bob")}).code, 0);
    }
    // While it was away the store was tried at most every few seconds.
    QVERIFY(QTest::qWaitFor([&] { return !check(verifier, QStringLiteral("carol"), "carol-secret").fromMemory; },
                            CheckTimeoutMs));
    // Each row would come out the other way from the old memory: alice's old password was right,
    // her new one unknown, and bob still a user.
    const struct
    {
        QString name;
        QByteArray password;
        Outcome outcome;
    } whenBack[] = {
        {QStringLiteral("alice"), "alice-secret", Outcome::Rejected},
        {QStringLiteral("alice"), "alice-new-secret", Outcome::Accepted},
        {QStringLiteral("bob"), "bob-secret!", Outcome::Rejected},
    };
    for (const auto &login : whenBack) {
        const Relay::LoginCheck result = check(verifier, login.name, login.password);
        QCOMPARE(result.outcome, login.outcome);
        QCOMPARE(result.fromMemory, false);
    }
}

// Gives the tests a QCoreApplication, whose event loop the verifier's answers need, without asking
// for a display. The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestRelayUsers)
#include "tst_relay_users.moc"
