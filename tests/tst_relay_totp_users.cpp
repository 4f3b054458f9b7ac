// SPDX-License-Identifier: GPL-3.0-or-later
// The second factor on a real store, SQLite and PostgreSQL: `user totp` in
// process (shown once, kept sealed and hashed, replaced, removed), login
// checks with codes in the password and in a field of their own, recovery
// codes good once, a required factor not yet enrolled, and a store of
// schema version 2 brought up to date with its users.
#include "relay/Config.h"
#include "relay/PasswordHash.h"
#include "relay/PasswordVerifier.h"
#include "relay/Store.h"
#include "relay/Totp.h"
#include "relay/Users.h"
#include "support/RelayRig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

using TestSupport::RelayRig;
using Outcome = Relay::LoginCheck::Outcome;

namespace {

// Argon2id on a busy machine.
constexpr int CheckTimeoutMs = 30000;

const QString Alice = QStringLiteral("alice");
// The rows of checksCodesInThePassword_data() and the wrong passwords in other tests spell this
// text out, so a change here needs theirs as well.
const QByteArray AlicePassword = "alice-secret";

// What one run of `user totp` printed, as enrol() read it. The secret is decoded to bytes, while
// the recovery codes keep their dashes. An empty dark means that no well-formed QR code was found;
// enrol() does not fail on that.
struct Enrolment
{
    QByteArray secret;
    QStringList recoveryCodes;
    QString uri;
    QList<QList<bool>> dark;  // the QR code's modules as printed, without the quiet zone
};

// The half blocks read back into modules: a printed half is a light module.
QList<QList<bool>> modulesOf(const QString &output)
{
    constexpr int QuietZone = 2;
    QList<QList<bool>> rows;
    for (const QString &line : output.split(u'\n')) {
        // Each line of the code starts in the light quiet zone and so holds one of these two
        // blocks, even the last one, where only the upper half is printed. Other text is passed
        // over.
        if (line.isEmpty() || !(line.contains(QChar(0x2588)) || line.contains(QChar(0x2580))))
            continue;
        QList<bool> top, bottom;
        for (const QChar c : line) {
            // A character is two modules, one above the other: the upper half block gives a light
            // top and a dark bottom, a blank gives two dark ones, a full block two light ones. The
            // top row must be appended before the bottom one to keep the order.
            top.append(!(c == QChar(0x2588) || c == QChar(0x2580)));
            bottom.append(!(c == QChar(0x2588) || c == QChar(0x2584)));
        }
        rows << top << bottom;
    }
    // Square, within a light quiet zone; the bottom half of an odd last
    // line is the terminal's own.
    const qsizetype width = rows.value(0).size() - 2 * QuietZone;
    // Without any row the width comes out as -4 and ends here. More rows than needed are fine: a
    // code of 29 modules has 33 rows with its quiet zone, printed as 17 lines, which read back as
    // 34.
    if (width <= 0 || rows.size() < width + 2 * QuietZone)
        return {};
    QList<QList<bool>> modules;
    for (qsizetype y = 0; y < width + 2 * QuietZone; ++y) {
        const bool inZone = y < QuietZone || y >= width + QuietZone;
        for (qsizetype x = 0; x < rows[y].size(); ++x) {
            // One dark module in the quiet zone rejects the whole code, as does a line longer than
            // the first if what sticks out is dark.
            if ((inZone || x < QuietZone || x >= width + QuietZone) && rows[y][x])
                return {};
        }
        if (!inZone)
            modules.append(rows[y].mid(QuietZone, width));
    }
    return modules;
}

}  // namespace

// Runs the relay's commands through a RelayRig and asks a PasswordVerifier on the same store, as
// two parties that share nothing else: what enrol() changes has to reach check() through the
// database. Every test starts from a new rig with alice as its one user, a moderator without a
// second factor.
class TestRelayTotpUsers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initTestCase_data();
    void init();
    void cleanup();

    void enrolsOnceShownAndKeptSealed();
    void enrolsAgainAndRemoves();
    void refusesWithoutAUserOrKey_data();
    void refusesWithoutAUserOrKey();
    void checksCodesInThePassword_data();
    void checksCodesInThePassword();
    void refusesACodeTheSecondTime();
    void asksForTheCodeInItsOwnField();
    void takesARecoveryCodeOnce();
    void requiredFactorNeedsEnrolment();
    void refusesCodesWhileTheStoreIsAway();
    void migratesAVersionTwoStore();

private:
    // Runs `user add` and gives back its exit code and output, which the caller has to look at.
    RelayRig::Output addUser(const QString &name, const QString &role, const QByteArray &password);
    // user totp NAME, its output read back.
    std::optional<Enrolment> enrol(const QString &name);
    // Asks the verifier and waits for its answer. Without a code argument, a code can only come at
    // the end of the password; {true, ...} says that it has a field of its own, and the second
    // part is what was typed there, if anything.
    Relay::LoginCheck check(const QString &name, const QByteArray &password, Relay::LoginCode code = {});
    // Reads the clock at each call, so two calls may give codes of different steps. A code made
    // just before a step ends is still taken, as one step of drift is allowed.
    QByteArray codeNow(const QByteArray &secret) const;

    std::unique_ptr<RelayRig> m_rig;
    std::unique_ptr<Relay::PasswordVerifier> m_verifier;
};

void TestRelayTotpUsers::initTestCase()
{
    // libsodium has to be initialised before its other functions are used.
    QVERIFY(Relay::initialiseSodium());
}

void TestRelayTotpUsers::initTestCase_data()
{
    // Rows added here are global to the test program: each test runs once per backend, and one
    // with rows of its own runs once for every pair of the two.
    RelayRig::addBackendRows();
}

// The order matters: the rig gives the config, the config gives the verifier its second factor
// settings, and alice is added last, as a user of a store that is there.
void TestRelayTotpUsers::init()
{
    m_rig = RelayRig::forCurrentBackend();
    // A rig that counts as skipped skips the test, with its reason. Any other reason for having no
    // backend fails it in the next check, so that a broken setup does not pass for a missing one.
    if (m_rig->skipped())
        QSKIP(qPrintable(m_rig->unavailable()));
    QVERIFY2(m_rig->unavailable().isEmpty(), qPrintable(m_rig->unavailable()));
    const Relay::ConfigRead config = Relay::readConfig(m_rig->configPath());
    QVERIFY2(config.config, qPrintable(config.error.text()));
    // Tests look for the key file at this path, or put one there themselves. Were the config to
    // name another, they would examine a file that the command does not use.
    QCOMPARE(config.config->store.totpKeyFile, m_rig->dir() + QStringLiteral("/totp.key"));
    m_verifier = std::make_unique<Relay::PasswordVerifier>(m_rig->url(), Relay::secondFactor(*config.config));
    QCOMPARE(addUser(Alice, QStringLiteral("moderator"), AlicePassword).code, 0);
}

void TestRelayTotpUsers::cleanup()
{
    // The verifier works on the rig's store, so it goes first. Resetting an empty pointer does
    // nothing, so this also holds after an init() that stopped early.
    m_verifier.reset();
    m_rig.reset();
}

// The password is handed over as the path of a file that the rig writes, not as an argument.
RelayRig::Output TestRelayTotpUsers::addUser(const QString &name, const QString &role, const QByteArray &password)
{
    return m_rig->run({QStringLiteral("user"), QStringLiteral("add"), name, QStringLiteral("--role"), role,
                       QStringLiteral("--password-file"), m_rig->passwordFile(password)});
}

// Gives nullopt if the command fails, with its error in the test's log, or if no key of the right
// size was printed. A missing URI, recovery code or QR code is not noticed here: those members
// stay empty for the test to find.
std::optional<Enrolment> TestRelayTotpUsers::enrol(const QString &name)
{
    const RelayRig::Output output = m_rig->run({QStringLiteral("user"), QStringLiteral("totp"), name});
    if (output.code != 0) {
        qWarning().noquote() << output.err;
        return std::nullopt;
    }
    Enrolment enrolment;
    // The key is printed in groups, hence the blank among the letters; fromBase32 skips it. The
    // multiline option lets ^ and $ match at each line and not just at the ends of the output.
    const QRegularExpression key(QStringLiteral("^Key:  ([A-Z2-7 ]+)$"), QRegularExpression::MultilineOption);
    const QRegularExpression uri(QStringLiteral("^URI:  (\\S+)$"), QRegularExpression::MultilineOption);
    const QRegularExpression code(QStringLiteral("^  ([A-Z2-7]{4}-[A-Z2-7]{4}-[A-Z2-7]{4}-[A-Z2-7]{4})$"),
                                  QRegularExpression::MultilineOption);
    const std::optional<QByteArray> secret = Relay::Totp::fromBase32(key.match(output.out).captured(1).toLatin1());
    // Without a "Key:" line the capture is empty, which is valid base32 for no bytes at all. Only
    // the size tells that case apart.
    if (!secret || secret->size() != Relay::Totp::SecretBytes)
        return std::nullopt;
    enrolment.secret = *secret;
    enrolment.uri = uri.match(output.out).captured(1);
    for (auto match = code.globalMatch(output.out); match.hasNext();)
        enrolment.recoveryCodes.append(match.next().captured(1));
    // The QR code is printed above the key, so what comes before "Key:" is enough, and nothing
    // below can be taken for a row.
    enrolment.dark = modulesOf(output.out.section(QStringLiteral("Key:"), 0, 0));
    return enrolment;
}

Relay::LoginCheck TestRelayTotpUsers::check(const QString &name, const QByteArray &password, Relay::LoginCode code)
{
    // The spy must be there before the question is asked, or an early answer would be missed.
    QSignalSpy checked(m_verifier.get(), &Relay::PasswordVerifier::checked);
    m_verifier->check(3, name, password, std::move(code));
    // No answer in time is reported as StoreFailed. A test that expects that outcome must
    // therefore look at the error text too, or a verifier that hangs would pass.
    if (!checked.wait(CheckTimeoutMs))
        return {Outcome::StoreFailed, name, {}, QStringLiteral("no answer")};
    return checked.first().at(1).value<Relay::LoginCheck>();
}

QByteArray TestRelayTotpUsers::codeNow(const QByteArray &secret) const
{
    return Relay::Totp::codeAt(secret, Relay::Totp::stepAt(QDateTime::currentSecsSinceEpoch()));
}

void TestRelayTotpUsers::enrolsOnceShownAndKeptSealed()
{
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    // The account in the URI is alice@eu-1, with the @ written as %40.
    QVERIFY2(enrolment->uri.startsWith(QStringLiteral("otpauth://totp/Vantor%20Admin:alice%40eu-1?secret=")),
             qPrintable(enrolment->uri));
    QVERIFY(enrolment->uri.endsWith(QStringLiteral("&issuer=Vantor%20Admin&algorithm=SHA1&digits=6&period=30")));
    QCOMPARE(enrolment->recoveryCodes.size(), 10);
    // The QR code: square, of a QR size (17 + 4n modules), in a light quiet
    // zone, with the three finder patterns where scanners look for them,
    // dark on light.
    const QList<QList<bool>> &dark = enrolment->dark;
    const qsizetype size = dark.size();
    // The sizes are 21, 25, 29 and so on. An empty list, which modulesOf() gives for a code it
    // cannot read, fails here, before the loops below index into it.
    QVERIFY2(size >= 21 && (size - 17) % 4 == 0, qPrintable(QString::number(size)));
    for (const auto &[left, top] : {std::pair{0, 0}, std::pair{int(size) - 7, 0}, std::pair{0, int(size) - 7}}) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The distance from the middle of the 7 by 7 pattern, counted in square rings: 0
                // and 1 are the dark core, 2 the light ring, 3 the dark border. So x = 1, y = 3 is
                // ring 2 and light, while x = 0, y = 5 is ring 3 and dark.
                const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
                QVERIFY2(dark[top + y][left + x] == (ring != 2),
                         qPrintable(QStringLiteral("%1,%2").arg(left + x).arg(top + y)));
            }
        }
    }
    // A set drops duplicates, so ten entries mean ten different codes.
    QCOMPARE(QSet<QString>(enrolment->recoveryCodes.cbegin(), enrolment->recoveryCodes.cend()).size(), 10);

    // The key: made at the first enrolment, the owner's alone.
    QFile key(m_rig->dir() + QStringLiteral("/totp.key"));
    QCOMPARE(key.size(), 32);
    // Qt on Unix also reports what the current user may do, in the User flags. These are masked
    // out, which leaves the file's own mode, 0600.
    QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

    // Neither the secret nor a recovery code in the clear, in the row or in SQLite's files.
    const QByteArray base32 = Relay::Totp::base32(enrolment->secret);
    // Each secret is searched for in the forms in which it could leak: raw and as base32, and the
    // recovery codes with and without their dashes.
    QByteArrayList clear = {enrolment->secret, base32};
    for (const QString &code : enrolment->recoveryCodes)
        clear += {code.toLatin1(), QString(code).remove(u'-').toLatin1()};
    {
        // The block closes this connection before the database files are read below. The query is
        // declared after it and so is gone first.
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("look"));
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("SELECT totp_secret FROM users")) && query.next());
        const QByteArray sealed = query.value(0).toString().toLatin1();
        // The sealed text is "1:" followed by base64. Looking at the text alone would miss a
        // secret that was only encoded, so the check below also decodes what comes after the
        // prefix.
        QVERIFY2(sealed.startsWith("1:"), sealed.constData());
        QVERIFY(query.exec(QStringLiteral("SELECT code_hash FROM recovery_codes")));
        int rows = 0;
        QByteArray hashes;
        while (query.next()) {
            ++rows;
            hashes += query.value(0).toString().toLatin1();
        }
        QCOMPARE(rows, 10);
        for (const QByteArray &text : clear) {
            QVERIFY(!sealed.contains(text) && !QByteArray::fromBase64(sealed.mid(2)).contains(text));
            QVERIFY(!hashes.contains(text));
        }
    }
    // Only SQLite keeps its data in files the test can read. The pattern *.db* also takes in the
    // -wal and -shm files beside the database, where a row may be found that the main file does
    // not hold yet.
    if (m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite) {
        const QDir dir = QFileInfo(m_rig->url().path).dir();
        for (const QString &name : dir.entryList({QStringLiteral("*.db*")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            for (const QByteArray &text : clear)
                QVERIFY2(!bytes.contains(text), qPrintable(name));
        }
    }
    // Listed as having it.
    const RelayRig::Output list =
        m_rig->run({QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--json")});
    // Compared as text, so the order of the fields counts as well.
    QVERIFY2(list.out.contains(QStringLiteral("\"name\":\"alice\",\"role\":\"moderator\",\"totp\":true")),
             qPrintable(list.out));
    // Audited, never with the secret.
    const RelayRig::Output audit = m_rig->run({QStringLiteral("audit")});
    // The fields are parted by tabs, and the one after the name is empty. Who enrolled her is left
    // open, as it depends on who runs the test.
    QVERIFY2(audit.out.contains(QStringLiteral("totp-changed\talice\t\tenrolled by ")), qPrintable(audit.out));
    QVERIFY(!audit.out.contains(QString::fromLatin1(base32)));
}

void TestRelayTotpUsers::enrolsAgainAndRemoves()
{
    const std::optional<Enrolment> first = enrol(Alice);
    QVERIFY(first);
    const std::optional<Enrolment> second = enrol(Alice);
    QVERIFY(second);
    QVERIFY(first->secret != second->secret);
    // The first secret and its recovery codes are gone with it.
    QCOMPARE(check(Alice, AlicePassword + codeNow(first->secret)).outcome, Outcome::Rejected);
    // The recovery code goes into the field of its own, the only place where one is taken. In the
    // password it would be rejected even if it were still good.
    QCOMPARE(check(Alice, AlicePassword, {true, first->recoveryCodes.first().toLatin1()}).outcome, Outcome::Rejected);
    QCOMPARE(check(Alice, AlicePassword + codeNow(second->secret)).outcome, Outcome::Accepted);

    RelayRig::Output output =
        m_rig->run({QStringLiteral("user"), QStringLiteral("totp"), Alice, QStringLiteral("--remove")});
    QCOMPARE(output.err, QString());
    QCOMPARE(output.code, 0);
    QCOMPARE(output.out, QStringLiteral("alice logs in with the password alone now\n"));
    // This also shows that the role moderator does not require a second factor; a role that does
    // would answer EnrolmentNeeded.
    QCOMPARE(check(Alice, AlicePassword).outcome, Outcome::Accepted);
    // Removing what is not there is an error with exit code 1, not a silent success.
    output = m_rig->run({QStringLiteral("user"), QStringLiteral("totp"), Alice, QStringLiteral("--remove")});
    QCOMPARE(output.code, 1);
    QCOMPARE(output.err, QStringLiteral("vantor-admin-relay: alice has no second factor\n"));
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("look"));
    QSqlQuery query(connection.database());
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM recovery_codes")) && query.next());
    // Alice is the only user, so the whole table must be empty: recovery codes go together with
    // the secret.
    QCOMPARE(query.value(0).toInt(), 0);
}

// An empty key means that no key file is written. In the error text %1 stands for the path of the
// key file, which differs from rig to rig.
void TestRelayTotpUsers::refusesWithoutAUserOrKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("error");
    QTest::newRow("no such user") << "bob" << QByteArray() << "there is no user bob";
    QTest::newRow("a key file of another length")
        << "alice" << QByteArray(16, 'k')
        << "the TOTP key file %1 does not hold a key (16 bytes, not 32): restore it "
           "from a copy; nothing changed";
    QTest::newRow("a key file its group may read")
        << "alice" << QByteArray(32, 'k')
        << "the TOTP key file %1 may be read by others (mode 0640): chmod 600 %1; nothing changed";
}

void TestRelayTotpUsers::refusesWithoutAUserOrKey()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, key);
    QFETCH(QString, error);
    const QString keyPath = m_rig->dir() + QStringLiteral("/totp.key");
    // Puts the key file in place before the command can make one. The 16-byte key gets mode 0600,
    // so that its length is the only thing wrong with it; the other gets 0640.
    if (!key.isEmpty()) {
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(key);
        file.close();
        // The 32-byte key is right but for its mode.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner
                                    | (key.size() == 32 ? QFile::ReadGroup : QFileDevice::Permissions())));
    }
    const RelayRig::Output output = m_rig->run({QStringLiteral("user"), QStringLiteral("totp"), name});
    QCOMPARE(output.code, 1);
    // Every %1 is replaced, as the row about the mode names the path twice. The replacement works
    // on a copy because it changes the string in place.
    QCOMPARE(output.err,
             QStringLiteral("vantor-admin-relay: ") + QString(error).replace(QStringLiteral("%1"), keyPath) + u'\n');
    QCOMPARE(output.out, QString());
    // Nothing changed: alice logs in with her password alone.
    QCOMPARE(check(Alice, AlicePassword).outcome, Outcome::Accepted);
}

// The last column tells the two kinds of rejection apart: wrongCode is set only if the password
// itself was right. A missing code counts as a wrong one, while a blank before the code belongs to
// the password and makes that wrong.
void TestRelayTotpUsers::checksCodesInThePassword_data()
{
    QTest::addColumn<QString>("typed");  // "CODE" stands for the code of now
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("wrongCode");
    QTest::newRow("password and code") << "alice-secretCODE" << int(Outcome::Accepted) << false;
    QTest::newRow("password alone") << "alice-secret" << int(Outcome::Rejected) << true;
    QTest::newRow("password and a wrong code") << "alice-secret000000" << int(Outcome::Rejected) << true;
    QTest::newRow("a wrong password and the code") << "alice-secreTCODE" << int(Outcome::Rejected) << false;
    QTest::newRow("the code, a blank between") << "alice-secret CODE" << int(Outcome::Rejected) << false;
    QTest::newRow("the code alone") << "CODE" << int(Outcome::Rejected) << false;
}

void TestRelayTotpUsers::checksCodesInThePassword()
{
    QFETCH(QString, typed);
    QFETCH(int, outcome);
    QFETCH(bool, wrongCode);
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    QByteArray password = typed.toLatin1();
    // Rows without "CODE" stay as they are. The code is put in only now, after the enrolment,
    // because each enrolment makes a new secret.
    password.replace("CODE", codeNow(enrolment->secret));
    const Relay::LoginCheck result = check(Alice, password);
    // An answer that never came has an error text, so it cannot pass for one of the expected
    // rejections.
    QCOMPARE(result.error, QString());
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.wrongCode, wrongCode);
    // Alice exists in every row, and a rejection must still say so.
    QVERIFY(result.known);
}

void TestRelayTotpUsers::refusesACodeTheSecondTime()
{
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("look"));
    QString error;
    const qint64 changed = Relay::findUser(connection.database(), Alice, &error)->changed;
    // The step is kept, instead of calling codeNow(), because it is compared with the store below.
    // What is stored is the step of the code, so the comparison holds even if the clock moves on
    // before the check.
    const qint64 step = Relay::Totp::stepAt(QDateTime::currentSecsSinceEpoch());
    const QByteArray code = Relay::Totp::codeAt(enrolment->secret, step);
    QCOMPARE(check(Alice, AlicePassword + code).outcome, Outcome::Accepted);
    // Nor in a field of its own, as the web page sends it.
    const Relay::LoginCheck again = check(Alice, AlicePassword, {true, code});
    QCOMPARE(again.outcome, Outcome::Rejected);
    QVERIFY(again.wrongCode);
    // The store says which step was taken; the next one's code is good.
    QCOMPARE(Relay::findUser(connection.database(), Alice, &error)->totpLastStep, step);
    // One step ahead is within the drift, so a second login can be tested without waiting for the
    // clock.
    QCOMPARE(check(Alice, AlicePassword + Relay::Totp::codeAt(enrolment->secret, step + 1)).outcome, Outcome::Accepted);
    // Taking a code is no change of the user: no session ends for it.
    QCOMPARE(Relay::findUser(connection.database(), Alice, &error)->changed, changed);
}

void TestRelayTotpUsers::asksForTheCodeInItsOwnField()
{
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    // Before the password is right nothing is said of a code.
    QCOMPARE(check(Alice, "alice-secreT", {true, std::nullopt}).outcome, Outcome::Rejected);
    // There is no user mallory. The answer is the same as for a wrong password, so it does not
    // tell which names exist.
    QCOMPARE(check(QStringLiteral("mallory"), AlicePassword, {true, std::nullopt}).outcome, Outcome::Rejected);
    Relay::LoginCheck result = check(Alice, AlicePassword, {true, std::nullopt});
    QCOMPARE(result.outcome, Outcome::CodeNeeded);
    // An empty field differs from none: std::nullopt means that no code was asked for yet and
    // gives CodeNeeded, while empty bytes were sent as an answer and count as a wrong code.
    result = check(Alice, AlicePassword, {true, QByteArray()});
    QCOMPARE(result.outcome, Outcome::Rejected);
    QVERIFY(result.wrongCode);
    // As the app shows it, in two groups.
    const QByteArray code = codeNow(enrolment->secret);
    // For a code 123456 this sends "123 456". Totp::isCode() refuses a blank, so it has to be
    // taken out before the code is judged.
    result = check(Alice, AlicePassword, {true, code.left(3) + ' ' + code.mid(3)});
    QCOMPARE(result.outcome, Outcome::Accepted);
    QVERIFY(!result.byRecoveryCode);
    // In its own field the code is no part of the password.
    QCOMPARE(check(Alice, AlicePassword + codeNow(enrolment->secret), {true, std::nullopt}).outcome, Outcome::Rejected);
}

void TestRelayTotpUsers::takesARecoveryCodeOnce()
{
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    const QString code = enrolment->recoveryCodes.at(3);
    // As typed from paper: lower case, blanks for dashes.
    Relay::LoginCheck result = check(Alice, AlicePassword, {true, code.toLower().replace(u'-', u' ').toLatin1()});
    QCOMPARE(result.outcome, Outcome::Accepted);
    QVERIFY(result.byRecoveryCode);
    result = check(Alice, AlicePassword, {true, code.toLatin1()});
    QCOMPARE(result.outcome, Outcome::Rejected);
    QVERIFY(result.wrongCode);
    // The others are still good; none goes on the line protocol.
    QCOMPARE(check(Alice, AlicePassword + enrolment->recoveryCodes.at(4).toLatin1()).outcome, Outcome::Rejected);
    // The same code as in the line above: being refused there must not have used it up.
    QCOMPARE(check(Alice, AlicePassword, {true, enrolment->recoveryCodes.at(4).toLatin1()}).outcome, Outcome::Accepted);
    const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("look"));
    QString error;
    // Ten were made and two taken, numbers 3 and 4. The rejected tries have cost nothing.
    QCOMPARE(Relay::recoveryCodesLeft(connection.database(), Alice, &error), 8);
}

// The role guarded requires a second factor in the rig's config. The user can be added without
// one, but the right password then leads to EnrolmentNeeded instead of a login.
void TestRelayTotpUsers::requiredFactorNeedsEnrolment()
{
    const QString carol = QStringLiteral("carol");
    const RelayRig::Output added = addUser(carol, QStringLiteral("guarded"), "carol-secret");
    QCOMPARE(added.code, 0);
    QCOMPARE(added.out,
             QStringLiteral("the role guarded requires TOTP: carol cannot log in before "
                            "vantor-admin-relay user totp carol\n"));
    // A wrong password says nothing of the role.
    QCOMPARE(check(carol, "carol-secreT").outcome, Outcome::Rejected);
    Relay::LoginCheck result = check(carol, "carol-secret");
    QCOMPARE(result.outcome, Outcome::EnrolmentNeeded);
    QCOMPARE(result.role, QStringLiteral("guarded"));
    // The same answer where the code has a field of its own: asking for a code would be no use to
    // a user who has none.
    QCOMPARE(check(carol, "carol-secret", {true, std::nullopt}).outcome, Outcome::EnrolmentNeeded);
    QCOMPARE(Relay::enrolmentNeededLine(carol),
             QByteArray("Your role requires a TOTP code, and you have none yet: ask an operator to run "
                        "\"vantor-admin-relay user totp carol\"."));

    const std::optional<Enrolment> enrolment = enrol(carol);
    QVERIFY(enrolment);
    // After the enrolment the same password alone is an ordinary rejection. The verifier has to
    // notice the change in the store, as nobody tells it.
    QCOMPARE(check(carol, "carol-secret").outcome, Outcome::Rejected);
    QCOMPARE(check(carol, "carol-secret" + codeNow(enrolment->secret)).outcome, Outcome::Accepted);
}

void TestRelayTotpUsers::refusesCodesWhileTheStoreIsAway()
{
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    // Bob has no second factor and his role asks for none, so he can show that a password alone
    // still works while the store is away.
    QCOMPARE(addUser(QStringLiteral("bob"), QStringLiteral("owner"), "bob-secret").code, 0);
    // Read once, so that the verifier knows both.
    QCOMPARE(check(QStringLiteral("bob"), "bob-secret").outcome, Outcome::Accepted);
    // Away: the SQLite files moved out of the way, the PostgreSQL cluster stopped.
    const bool sqlite = m_rig->url().kind == Relay::DatabaseUrl::Kind::SQLite;
    const QString path = m_rig->url().path;
    const QString aside = m_rig->dir() + QStringLiteral("/aside.db");
    // The three files belong together: the -wal file can hold changes not yet written to the main
    // one, so they are moved and brought back as a set. Either extra file may be missing, hence
    // the check for each.
    const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    if (sqlite) {
        for (const QString &suffix : suffixes) {
            if (QFile::exists(path + suffix))
                QVERIFY(QFile::rename(path + suffix, aside + suffix));
        }
    } else {
        const QString away = m_rig->takeDatabaseAway();
        QVERIFY2(away.isEmpty(), qPrintable(away));
    }
    // The password alone is judged from memory; a code could not be marked
    // as used, so even the right one lets nobody in, and a wrong one is wrong.
    const Relay::LoginCheck plain = check(QStringLiteral("bob"), "bob-secret");
    QCOMPARE(plain.outcome, Outcome::Accepted);
    // Proves that the store really was out of reach. Without it, a store that was still being read
    // would pass unnoticed.
    QVERIFY(plain.fromMemory);
    Relay::LoginCheck result = check(Alice, AlicePassword + codeNow(enrolment->secret));
    QCOMPARE(result.outcome, Outcome::StoreFailed);
    // The text matters here, because check() also gives StoreFailed when no answer comes at all.
    QVERIFY2(result.error.startsWith(QStringLiteral("a code cannot be taken while the store cannot be read")),
             qPrintable(result.error));
    // Picks a code that is not the current one, whichever that happens to be.
    const QByteArray wrong = codeNow(enrolment->secret) == "123456" ? "654321" : "123456";
    result = check(Alice, AlicePassword + wrong);
    QCOMPARE(result.outcome, Outcome::Rejected);
    QVERIFY(result.wrongCode);
    if (sqlite) {
        for (const QString &suffix : suffixes) {
            if (QFile::exists(aside + suffix))
                QVERIFY(QFile::rename(aside + suffix, path + suffix));
        }
    } else {
        const QString back = m_rig->bringDatabaseBack();
        QVERIFY2(back.isEmpty(), qPrintable(back));
    }
    // Once the verifier tries the store again (every few seconds), the code is good.
    // (Each check with the right code takes it: asked once per try, never again.)
    Outcome last = Outcome::StoreFailed;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The code is made anew on each try, as the wait may run past the end of a step. Any
            // answer but StoreFailed ends the wait, so a rejection is caught by the comparison
            // below instead of being tried again.
            last = check(Alice, AlicePassword + codeNow(enrolment->secret)).outcome;
            return last != Outcome::StoreFailed;
        },
        CheckTimeoutMs));
    QCOMPARE(last, Outcome::Accepted);
}

void TestRelayTotpUsers::migratesAVersionTwoStore()
{
    // A store as version 2 left it: today's made, the version-3 parts taken off again.
    {
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("downgrade"));
        QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
        QSqlQuery query(connection.database());
        // The version is set back along with the parts. Left at 3, it would make the store look up
        // to date, and nothing would be added on the next opening.
        for (const QString &statement :
             {QStringLiteral("DROP TABLE recovery_codes"), QStringLiteral("ALTER TABLE users DROP COLUMN totp_secret"),
              QStringLiteral("ALTER TABLE users DROP COLUMN totp_last_step"),
              QStringLiteral("UPDATE schema_version SET version = 2")})
            QVERIFY2(query.exec(statement), qPrintable(statement + u' ' + query.lastError().text()));
    }
    {
        // Opening alone has to do the migration: nothing else happens before the version is read.
        // The connection above is closed by then, so this one finds the store as an older relay
        // would have left it.
        const Relay::StoreConnection connection(m_rig->url(), QStringLiteral("migrate"),
                                                Relay::StoreConnection::Opening::MustExist);
        QVERIFY2(connection.isOpen(), qPrintable(connection.error()));
        QSqlQuery query(connection.database());
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next());
        QCOMPARE(query.value(0).toInt(), 3);
        QVERIFY(connection.database().tables().contains(QStringLiteral("recovery_codes")));
        QString error;
        const std::optional<Relay::User> alice = Relay::findUser(connection.database(), Alice, &error);
        QVERIFY2(alice, qPrintable(error));
        QVERIFY(alice->totpSecret.isEmpty());
        // Step 0 is before any code of today, so the first code after an enrolment is not refused
        // as used. The empty secret is what lets her log in with the password alone.
        QCOMPARE(alice->totpLastStep, 0);
    }
    // The user from before logs in as before, and can be enrolled.
    QCOMPARE(check(Alice, AlicePassword).outcome, Outcome::Accepted);
    // The new secret, its last step and the recovery codes are written to the parts that the
    // migration has just added, and the check below reads them back.
    const std::optional<Enrolment> enrolment = enrol(Alice);
    QVERIFY(enrolment);
    QCOMPARE(check(Alice, AlicePassword + codeNow(enrolment->secret)).outcome, Outcome::Accepted);
}

QTEST_GUILESS_MAIN(TestRelayTotpUsers)
#include "tst_relay_totp_users.moc"
