// SPDX-License-Identifier: GPL-3.0-or-later
// The second factor at both doors of a running relay: the web page's two
// steps (the code asked for only once the password is right), a wrong or
// missing code counted by the one lock-out, a recovery code good once, a
// role that requires TOTP refusing a user who has none, and the line
// protocol's code after the password. The runtime in this process over the
// in-process demo server, real Argon2id checks, raw requests on loopback.
#include "admin/ProtocolLines.h"
#include "relay/LoginGuard.h"
#include "relay/PasswordVerifier.h"
#include "relay/Totp.h"
#include "support/RuntimeRig.h"
#include "web/Console.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using TestSupport::RuntimeRig;

namespace {

constexpr int Patience = 15000;  // ms; logins are real Argon2id checks

// Where no complete header arrives, every field keeps its default. The cookie is only the
// name=value part, and json is an empty object if the body is not a JSON object.
struct Reply
{
    int status = 0;  // 0: no answer
    QByteArray cookie;
    QJsonObject json;
};

// One POST /api/login on a connection of its own, as the page sends it.
Reply postLogin(quint16 port, const QJsonObject &form)
{
    // Serialised first, because Content-Length needs its size in bytes.
    const QByteArray body = QJsonDocument(form).toJson(QJsonDocument::Compact);
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Written without waiting for the connection: QTcpSocket holds the bytes until it is
    // established. With "Connection: close" the server's hanging up marks the end of the reply, so
    // no length has to be parsed.
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: " + origin
                 + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray received;
    bool ended = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { ended = true; });
    (void)QTest::qWaitFor(
        [&] {
            // Read before the flag is tested, so the pass that sees the connection ended has also
            // taken the last bytes. The event loop runs between passes, which lets the socket and
            // the console in this process get on with their work.
            received += socket.readAll();
            return ended;
        },
        Patience);
    Reply reply;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = received.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits at the spaces and part 1 gives 200; a line without a number gives
    // 0.
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray &line : lines) {
        // The prefix is 11 characters long. "Set-Cookie: vantor_session=abc; Path=/" becomes
        // "vantor_session=abc"; trimming also removes the carriage return that splitting at the
        // newline leaves. With several such headers the last one counts.
        if (line.toLower().startsWith("set-cookie:"))
            reply.cookie = line.mid(11).trimmed().split(';').value(0);
    }
    reply.json = QJsonDocument::fromJson(received.mid(end + 4)).object();
    return reply;
}

// Sends no "code" field at all, which is the page's first step: with the right password the
// console answers by asking for the code.
QJsonObject form(const QString &name, const QString &password)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("password"), password}};
}

// The field is present even if the code is empty. That makes it a second step, so an empty code is
// refused and counted, not answered with the question again.
QJsonObject form(const QString &name, const QString &password, const QString &code)
{
    QJsonObject object = form(name, password);
    object.insert(QStringLiteral("code"), code);
    return object;
}

QString errorOf(const Reply &reply)
{
    return reply.json.value(QLatin1String("error")).toString();
}

// Taken from the line protocol's own constant, so the page is held to the same wording as the
// other door.
const QString Rejection = QString::fromLatin1(Admin::ProtocolLines::Rejection);

}  // namespace

// All tests share one runtime and one console, started in initTestCase() and not reset in between.
// Failure counts, used codes, sessions and audit lines therefore carry over, so each test has
// users of its own: a new test that borrowed tina would find her locked out.
class TestWebTotp final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void asksForTheCodeOnceThePasswordIsRight();
    void countsWrongAndMissingCodesTowardsTheLockOut();
    void takesARecoveryCodeOnce();
    void refusesARequiredFactorNotEnrolled();
    void takesTheCodeAfterThePasswordOnTheLineProtocol();
    void servesTheCodeFieldHidden();
    void endsTheSessionsOfAUserEnrolledOrRemoved();

private:
    // `user totp NAME` through the relay's command, the key and codes read from its output.
    bool enrol(const QString &name, const QByteArray &password, const QString &role = QStringLiteral("owner"));
    QString codeNow(const QString &name) const;
    QStringList auditLines(const QString &name);

    // Declared before m_console and so destroyed after it: the console is built on this rig's
    // runtime and store.
    RuntimeRig m_rig;
    std::unique_ptr<Web::Console> m_console;
    quint16 m_port = 0;
    Relay::Config m_config;
    // The raw key by user name, decoded from what the command printed; only users who went through
    // enrol() are here.
    QHash<QString, QByteArray> m_secrets;
    QHash<QString, QStringList> m_recoveryCodes;
};

void TestWebTotp::initTestCase()
{
    QVERIFY2(m_rig.unavailable().isEmpty(), qPrintable(m_rig.unavailable()));
    QVERIFY(enrol(QStringLiteral("tess"), "tess-password"));
    QVERIFY(enrol(QStringLiteral("tina"), "tina-password"));
    QVERIFY(enrol(QStringLiteral("rory"), "rory-password"));
    QVERIFY(enrol(QStringLiteral("lena"), "lena-password", QStringLiteral("moderator")));
    // These three are added without a second factor: gus has a role that requires one, plain logs
    // in with a password alone, and ed is enrolled while the relay runs.
    QVERIFY(m_rig.addUser(QStringLiteral("gus"), QStringLiteral("guarded"), "gus-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("plain"), QStringLiteral("owner"), "plain-password"));
    QVERIFY(m_rig.addUser(QStringLiteral("ed"), QStringLiteral("owner"), "ed-password"));
    QVERIFY(m_rig.start());
    m_config = m_rig.config();
    // The console gets a copy of the rig's configuration with the web part filled in. Port 0
    // leaves the choice to the system, so m_port is read only after start(). An hour of idle time
    // keeps sessions from running out during the tests.
    m_config.web.enabled = true;
    m_config.web.address = QStringLiteral("127.0.0.1");
    m_config.web.port = 0;
    m_config.web.idleMs = 60 * 60 * 1000;
    m_console = std::make_unique<Web::Console>(m_config, m_rig.runtime(), m_rig.store(), Web::Console::Options{});
    QVERIFY(m_console->start());
    m_port = m_console->port();
}

bool TestWebTotp::enrol(const QString &name, const QByteArray &password, const QString &role)
{
    if (!m_rig.addUser(name, role, password))
        return false;
    const auto output = m_rig.command({QStringLiteral("user"), QStringLiteral("totp"), name});
    // The multiline option lets ^ and $ match at each line of the output. The key is printed with
    // spaces in it and handed to fromBase32() as it stands.
    const QRegularExpression key(QStringLiteral("^Key:  ([A-Z2-7 ]+)$"), QRegularExpression::MultilineOption);
    const std::optional<QByteArray> secret = Relay::Totp::fromBase32(key.match(output.out).captured(1).toLatin1());
    // An output without a key line leaves an empty capture, so an empty secret is rejected as well
    // as one that does not decode.
    if (output.code != 0 || !secret || secret->isEmpty())
        return false;
    m_secrets.insert(name, *secret);
    const QRegularExpression code(QStringLiteral("^  ([A-Z2-7-]{19})$"), QRegularExpression::MultilineOption);
    for (auto match = code.globalMatch(output.out); match.hasNext();)
        m_recoveryCodes[name].append(match.next().captured(1));
    // Exactly ten are expected, so a change in how the command prints them fails here and not in a
    // later test.
    return m_recoveryCodes[name].size() == 10;
}

// Computed here from the stored key and this machine's clock, with no help from the relay's login.
// Two calls within one time step return the same code, and a code that has logged in is refused
// the second time, so a test cannot count on a fresh one for each login.
QString TestWebTotp::codeNow(const QString &name) const
{
    return QString::fromLatin1(
        Relay::Totp::codeAt(m_secrets.value(name), Relay::Totp::stepAt(QDateTime::currentSecsSinceEpoch())));
}

// Waits for the store first, so that events just caused are in the output. Fields are separated by
// tabs: field 2 is compared with the name and field 0 is cut off, which leaves lines such as
// "failure", name, address and reason.
QStringList TestWebTotp::auditLines(const QString &name)
{
    (void)m_rig.waitForStored();
    QStringList lines;
    for (const QString &line : m_rig.command({QStringLiteral("audit")}).out.split(u'\n')) {
        if (line.section(u'\t', 2, 2) == name)
            lines.append(line.section(u'\t', 1));
    }
    return lines;
}

void TestWebTotp::asksForTheCodeOnceThePasswordIsRight()
{
    // A wrong password, or a name nobody has, is refused alike, with no word of a code.
    for (const QString &name : {QStringLiteral("tess"), QStringLiteral("nobody")}) {
        // Both names must give the same answer, or the page would tell a stranger which users
        // exist.
        const Reply wrong = postLogin(m_port, form(name, QStringLiteral("wrong-password")));
        QCOMPARE(wrong.status, 401);
        QCOMPARE(errorOf(wrong), Rejection);
        QVERIFY(!wrong.json.contains(QLatin1String("code")));
    }
    const Reply asked = postLogin(m_port, form(QStringLiteral("tess"), QStringLiteral("tess-password")));
    QCOMPARE(asked.status, 401);
    // The flag tells this 401 from a plain rejection: the password was right and only the code is
    // wanted.
    QCOMPARE(asked.json.value(QLatin1String("code")).toBool(), true);
    QCOMPARE(errorOf(asked),
             QStringLiteral("Enter the code from your authenticator app, or one of your recovery codes."));
    QVERIFY(asked.cookie.isEmpty());
    // Holds because this test runs first, before any login on the page has succeeded. The right
    // password alone must leave neither a cookie nor a session.
    QVERIFY(m_console->sessions().isEmpty());

    const Reply in = postLogin(m_port, form(QStringLiteral("tess"), QStringLiteral("tess-password"), codeNow("tess")));
    QCOMPARE(in.status, 200);
    QVERIFY(in.cookie.startsWith("vantor_session="));
    QCOMPARE(in.json.value(QLatin1String("name")).toString(), QStringLiteral("tess"));
    // A user without TOTP logs in in one step, as before.
    const Reply plain = postLogin(m_port, form(QStringLiteral("plain"), QStringLiteral("plain-password")));
    QCOMPARE(plain.status, 200);
}

void TestWebTotp::countsWrongAndMissingCodesTowardsTheLockOut()
{
    // A code that is none of the window's.
    const qint64 step = Relay::Totp::stepAt(QDateTime::currentSecsSinceEpoch());
    // The steps from two before to two after the current one are computed; if 000000 happens to be
    // the code for one of them, 999999 is used instead.
    QByteArray wrong = "000000";
    for (qint64 s = step - 2; s <= step + 2; ++s) {
        if (Relay::Totp::codeAt(m_secrets.value("tina"), s) == wrong)
            wrong = "999999";
    }
    // Wrong and empty codes on the page, a missing one on the line protocol: one count.
    QCOMPARE(errorOf(postLogin(m_port, form("tina", "tina-password", QString::fromLatin1(wrong)))), Rejection);
    // A null string goes out as an empty "code" field, the second failure.
    QCOMPARE(errorOf(postLogin(m_port, form("tina", "tina-password", QString()))), Rejection);
    // Runs MaxFailures - 3 times. With the two before it and the one after, that makes exactly
    // MaxFailures; were the limit 5, i would be 2 and 3, and the sum 2 + 2 + 1. Waiting for each
    // rejection keeps the attempts one after another.
    for (int i = 2; i + 1 < Relay::LoginGuard::MaxFailures; ++i) {
        const auto admin = m_rig.connect("tina:tina-password");
        QVERIFY(admin->waitForLine(Admin::ProtocolLines::Rejection));
    }
    // The failure that reaches the limit still gets the ordinary 401; the lock-out shows from the
    // next attempt on.
    QCOMPARE(postLogin(m_port, form("tina", "tina-password", QStringLiteral("12345"))).status, 401);
    // Locked out now, even with the right code.
    const Reply locked = postLogin(m_port, form("tina", "tina-password", codeNow("tina")));
    QCOMPARE(locked.status, 429);
    QCOMPARE(errorOf(locked), QString::fromLatin1(Admin::ProtocolLines::RelayLockedOut));
    const QStringList audit = auditLines(QStringLiteral("tina"));
    // The three page attempts carry "(web)", those on the line protocol do not, so the two counts
    // together show that both doors fed one limit.
    QCOMPARE(audit.count(QStringLiteral("failure\ttina\t127.0.0.1\twrong, missing or used TOTP code (web)")), 3);
    QCOMPARE(audit.count(QStringLiteral("failure\ttina\t127.0.0.1\twrong, missing or used TOTP code")),
             Relay::LoginGuard::MaxFailures - 3);
    // The lock-out is the last entry: the attempt with the right code, refused afterwards, adds no
    // failure behind it.
    QVERIFY2(audit.last().startsWith(QStringLiteral("lockout\ttina\t")), qPrintable(audit.join(u'\n')));
}

void TestWebTotp::takesARecoveryCodeOnce()
{
    const QString code = m_recoveryCodes.value("rory").at(0);
    const Reply in = postLogin(m_port, form("rory", "rory-password", code));
    QCOMPARE(in.status, 200);
    const Reply again = postLogin(m_port, form("rory", "rory-password", code));
    QCOMPARE(again.status, 401);
    QCOMPARE(errorOf(again), Rejection);
    // Spending one recovery code leaves the others good.
    QCOMPARE(postLogin(m_port, form("rory", "rory-password", m_recoveryCodes.value("rory").at(1))).status, 200);
    const QStringList audit = auditLines(QStringLiteral("rory"));
    // The audit names the recovery code on a login, while a used one is recorded under the same
    // reason as a wrong TOTP code.
    QCOMPARE(audit.count(QStringLiteral("login\trory\t127.0.0.1\towner (web, recovery code)")), 2);
    QCOMPARE(audit.count(QStringLiteral("failure\trory\t127.0.0.1\twrong, missing or used TOTP code (web)")), 1);
}

void TestWebTotp::refusesARequiredFactorNotEnrolled()
{
    // Built by the relay's own function, so both doors are compared with the one text.
    const QString told = QString::fromLatin1(Relay::enrolmentNeededLine(QStringLiteral("gus")));
    // Told at every try, and never locked out for it: the password was right.
    for (int i = 0; i <= Relay::LoginGuard::MaxFailures; ++i) {
        // The loop makes MaxFailures + 1 attempts, one more than would lock out a user whose
        // failures counted. The answer is 403 and not 401, since the password was accepted.
        const Reply refused = postLogin(m_port, form("gus", "gus-password"));
        QCOMPARE(refused.status, 403);
        QCOMPARE(errorOf(refused), told);
        QVERIFY(refused.cookie.isEmpty());
    }
    const auto admin = m_rig.connect("gus:gus-password");
    // The line protocol gives the same line, then hangs up.
    QVERIFY(admin->waitForLine(told.toLatin1()));
    QVERIFY(admin->waitForClosed());
    // A wrong password says nothing of the role.
    QCOMPARE(errorOf(postLogin(m_port, form("gus", "gus-passworD"))), Rejection);
    const QStringList audit = auditLines(QStringLiteral("gus"));
    QCOMPARE(audit.count(QStringLiteral("failure\tgus\t127.0.0.1\tno TOTP, which the role guarded requires (web)")),
             Relay::LoginGuard::MaxFailures + 1);
    QCOMPARE(audit.count(QStringLiteral("failure\tgus\t127.0.0.1\tno TOTP, which the role guarded requires")), 1);
}

void TestWebTotp::takesTheCodeAfterThePasswordOnTheLineProtocol()
{
    // Taken once and kept, because the replay below needs the very same code.
    const QByteArray code = codeNow(QStringLiteral("lena")).toLatin1();
    // The password alone is wrong for a user who has TOTP.
    auto admin = m_rig.connect("lena:lena-password");
    QVERIFY(admin->waitForLine(Admin::ProtocolLines::Rejection));
    // The code follows the password directly, with no separator: 123456 would be sent as
    // "lena:lena-password123456".
    admin = m_rig.connect("lena:lena-password" + code);
    QVERIFY(admin->waitForLine(Admin::ProtocolLines::RelayReplayStart));
    QVERIFY(admin->isConnected());
    // The same code a second time, by another connection, is refused.
    const auto replay = m_rig.connect("lena:lena-password" + code);
    QVERIFY(replay->waitForLine(Admin::ProtocolLines::Rejection));
    // A recovery code is for the page alone.
    const auto recovery = m_rig.connect("lena:lena-password" + m_recoveryCodes.value("lena").at(0).toLatin1());
    // Refused although unused; the same kind of code logs rory in on the page.
    QVERIFY(recovery->waitForLine(Admin::ProtocolLines::Rejection));
}

void TestWebTotp::servesTheCodeFieldHidden()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray page;
    // The macro evaluates its expression again and again, so each round appends what has arrived
    // until the closing tag is there.
    QTRY_VERIFY_WITH_TIMEOUT((page += socket.readAll()).contains("</html>"), Patience);
    // Compared as exact text, so the order and quoting of the attributes in the page matter.
    QVERIFY(page.contains("<label for=\"code\" hidden>Code</label>"));
    QVERIFY(page.contains("<input id=\"code\" name=\"code\" autocomplete=\"one-time-code\""));
}

void TestWebTotp::endsTheSessionsOfAUserEnrolledOrRemoved()
{
    // As a new password does: whoever was logged in as the user is not any more.
    auto admin = m_rig.connect("ed:ed-password");
    // The session has to be open before the command runs, or there would be nothing for the
    // enrolment to end.
    QVERIFY(admin->waitForLine(Admin::ProtocolLines::RelayReplayStart));
    auto output = m_rig.command({QStringLiteral("user"), QStringLiteral("totp"), QStringLiteral("ed")});
    QCOMPARE(output.code, 0);
    QVERIFY(admin->waitForLine("Your session has ended: your second factor was changed."));
    QVERIFY(admin->waitForClosed());

    // enrol() is no help here, since it would add the user first; ed exists already and is logged
    // in, so the key is read from this output directly.
    const QRegularExpression key(QStringLiteral("^Key:  ([A-Z2-7 ]+)$"), QRegularExpression::MultilineOption);
    const QByteArray secret = *Relay::Totp::fromBase32(key.match(output.out).captured(1).toLatin1());
    const QByteArray code = Relay::Totp::codeAt(secret, Relay::Totp::stepAt(QDateTime::currentSecsSinceEpoch()));
    // A login with the new code, both to show that the key works and to have a session for the
    // removal to end.
    admin = m_rig.connect("ed:ed-password" + code);
    QVERIFY(admin->waitForLine(Admin::ProtocolLines::RelayReplayStart));
    output = m_rig.command(
        {QStringLiteral("user"), QStringLiteral("totp"), QStringLiteral("ed"), QStringLiteral("--remove")});
    QCOMPARE(output.code, 0);
    QVERIFY(admin->waitForLine("Your session has ended: your second factor was removed."));
    const QStringList audit = auditLines(QStringLiteral("ed"));
    // One entry for the enrolment and one for the removal. The address field between the two tabs
    // is empty, as the change came from the command and not from a connection.
    QVERIFY2(audit.filter(QRegularExpression(QStringLiteral("^totp-changed\ted\t\t(enrolled|removed) by "))).size()
                 == 2,
             qPrintable(audit.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestWebTotp)
#include "tst_web_totp.moc"
