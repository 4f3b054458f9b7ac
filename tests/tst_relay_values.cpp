// SPDX-License-Identifier: GPL-3.0-or-later
// Small values of the relay's command line: --since/--until times and user names.
#include "relay/LoginGuard.h"
#include "relay/TimeArgument.h"
#include "relay/Upstream.h"
#include "relay/Users.h"

#include <QTest>

// Checks four small rules by table: how a time argument is read, which user names are allowed, how
// long to wait before the next retry, and when failed logins lock somebody out. The data functions
// hold the cases and the functions of the same name without _data run one row at a time. Time is
// passed in as a value throughout, so nothing sleeps or depends on the clock. The one thing the
// tests share is the time zone that initTestCase() sets.
class TestRelayValues final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void times_data();
    void times();
    void userNames_data();
    void userNames();
    void retryDelays_data();
    void retryDelays();
    void lockOuts_data();
    void lockOuts();
    void lockOutsForCodes();
};

void TestRelayValues::initTestCase()
{
    // Times without a zone are local: make local time known.
    qputenv("TZ", "Europe/Berlin");
}

void TestRelayValues::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc");  // empty: no time

    // Now is 2026-03-01T12:00:00Z (13:00 in Berlin).
    QTest::newRow("seconds back") << "90s"
                                  << "2026-03-01T11:58:30.000Z";
    QTest::newRow("minutes back") << "30m"
                                  << "2026-03-01T11:30:00.000Z";
    QTest::newRow("hours back") << "2h"
                                << "2026-03-01T10:00:00.000Z";
    // Crosses the end of a month: February 2026 has 28 days, so three days before 1 March is 26
    // February.
    QTest::newRow("days back") << "3d"
                               << "2026-02-26T12:00:00.000Z";
    QTest::newRow("weeks back") << "1w"
                                << "2026-02-22T12:00:00.000Z";
    QTest::newRow("zero is now") << "0h"
                                 << "2026-03-01T12:00:00.000Z";
    QTest::newRow("UTC") << "2026-02-01T08:15:00Z"
                         << "2026-02-01T08:15:00.000Z";
    // The offset is subtracted to get UTC: 08:15 at +05:00 is 03:15Z.
    QTest::newRow("with an offset") << "2026-02-01T08:15:00+05:00"
                                    << "2026-02-01T03:15:00.000Z";
    QTest::newRow("with milliseconds") << "2026-02-01T08:15:00.250Z"
                                       << "2026-02-01T08:15:00.250Z";
    // Berlin is an hour ahead of UTC in winter, so 08:15 there is 07:15Z.
    QTest::newRow("local time") << "2026-02-01T08:15"
                                << "2026-02-01T07:15:00.000Z";
    // Midnight in Berlin is 23:00Z of the day before, so the UTC date is in January.
    QTest::newRow("a date is its local midnight") << "2026-02-01"
                                                  << "2026-01-31T23:00:00.000Z";

    // From here on the text has to be refused. A bare number is not given a default unit.
    QTest::newRow("no unit") << "2"
                             << "";
    QTest::newRow("unknown unit") << "2y"
                                  << "";
    QTest::newRow("upper-case unit") << "2H"
                                     << "";
    QTest::newRow("negative span") << "-2h"
                                   << "";
    QTest::newRow("blank inside") << "2 h"
                                  << "";
    // So many weeks are about 6e20 milliseconds, far beyond the 9.2e18 that a signed 64-bit number
    // holds. The span has to be refused and not wrap round to some plausible time.
    QTest::newRow("a span past a century") << "999999999999w"
                                           << "";
    QTest::newRow("no such month") << "2026-13-01"
                                   << "";
    // Must not roll over into March.
    QTest::newRow("no such day") << "2026-02-30T10:00:00Z"
                                 << "";
    QTest::newRow("words") << "yesterday"
                           << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRelayValues::times()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);
    // A fixed moment handed to the parser, so the spans have exact results.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const std::optional<QDateTime> time = Relay::parseTimeArgument(text, now);
    if (utc.isEmpty()) {
        // The message shows the time that was wrongly read. It tests the optional again, because
        // an empty one must not be dereferenced even to build a text.
        QVERIFY2(!time, qPrintable(time ? time->toString(Qt::ISODate) : QString()));
        return;
    }
    QVERIFY(time);
    // Compared in UTC and with milliseconds, so the zone of the returned value does not matter and
    // a lost .250 would show.
    QCOMPARE(time->toUTC().toString(Qt::ISODateWithMs), utc);
}

void TestRelayValues::userNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "alice" << true;
    QTest::newRow("punctuation") << "mod-2_x.y@clan" << true;
    QTest::newRow("beyond ASCII") << "J\u00FCrgen" << true;
    // This row and the next sit on both sides of the limit: the maximum itself is allowed, one
    // more is not.
    QTest::newRow("longest") << QString(Relay::MaxUserNameLength, u'a') << true;
    QTest::newRow("too long") << QString(Relay::MaxUserNameLength + 1, u'a') << false;
    QTest::newRow("empty") << "" << false;
    // The login line is NAME:PASSWORD: a colon in a name would end it early.
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("blank") << "a b" << false;
    QTest::newRow("tab") << "a\tb" << false;
    // Not an ASCII blank, but it looks like one, so a test for ' ' alone would let it through.
    QTest::newRow("no-break space") << "a\u00A0b" << false;
    QTest::newRow("control character") << "a\u0007" << false;
    // U+200B has no width: this name would look just like "ab" in a list and still be another
    // user.
    QTest::newRow("invisible format character") << "a\u200Bb" << false;
}

void TestRelayValues::userNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // userNameError() returns the complaint as text; an empty text means that the name is valid.
    QCOMPARE(Relay::userNameError(name).isEmpty(), valid);
}

// The delay is 1000 ms doubled with each further failure: the sixth gives 1000 * 32 = 32000. The
// seventh would give 64000 and is cut to 60000.
void TestRelayValues::retryDelays_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("the first") << 1 << qint64(1000);
    QTest::newRow("doubled") << 2 << qint64(2000);
    QTest::newRow("doubled again") << 3 << qint64(4000);
    QTest::newRow("just below a minute") << 6 << qint64(32000);
    QTest::newRow("a minute at most") << 7 << qint64(60000);
    // Doubling 999 times would overflow any integer type, so the cap must hold without computing
    // the full power first.
    QTest::newRow("long after") << 1000 << qint64(60000);
}

void TestRelayValues::retryDelays()
{
    QFETCH(int, failures);
    QFETCH(qint64, ms);
    QCOMPARE(qint64(Relay::retryDelay(failures).count()), ms);
}

// Each row: what happened at one address, in order, each step "NAME@MINUTE"
// for a wrong password of a known name, "?@MINUTE" for a name the relay does
// not know, "+NAME@MINUTE" for a right login (a step "xN " repeats it N
// times, a minute apart); then which lock-out a login of `name` meets at
// `at`.
void TestRelayValues::lockOuts_data()
{
    using Lock = Relay::LoginGuard::Lock;
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("at");
    QTest::addColumn<Lock>("lock");

    // Splits the steps at blanks, so "x29 ?@0" arrives as two entries, the count and the step it
    // applies to.
    const auto rows = [](const char *row, const char *steps, const char *name, int at, Lock lock) {
        QTest::newRow(row) << QString::fromLatin1(steps).split(u' ', Qt::SkipEmptyParts) << QString::fromLatin1(name)
                           << at << lock;
    };
    rows("four typos", "bob@0 bob@1 bob@2 bob@3", "bob", 4, Lock::None);
    rows("five typos lock the name", "bob@0 bob@1 bob@2 bob@3 bob@4", "bob", 5, Lock::Name);
    rows("and only that name", "bob@0 bob@1 bob@2 bob@3 bob@4", "alice", 5, Lock::None);
    // The fifth typo is at minute 4, so the lock lasts until minute 19. At 18 the first typos are
    // already more than 15 minutes old: the time runs from the failure that locked, not from the
    // first one.
    rows("still locked before 15 min", "bob@0 bob@1 bob@2 bob@3 bob@4", "bob", 18, Lock::Name);
    rows("free again after 15 min", "bob@0 bob@1 bob@2 bob@3 bob@4", "bob", 20, Lock::None);
    // The typo at minute 0 is 16 minutes old when the fifth comes, so no more than four fall
    // within 15 minutes.
    rows("five spread over more than 15 min", "bob@0 bob@4 bob@8 bob@12 bob@16", "bob", 17, Lock::None);
    // The right login at minute 4 clears the four typos, and the one at minute 5 is the first
    // again. In the next row alice's login clears nothing of bob's, so the same typo is his fifth.
    rows("a right login forgets its own name's typos", "bob@0 bob@1 bob@2 bob@3 +bob@4 bob@5", "bob", 6, Lock::None);
    rows("another's right login forgets nothing", "bob@0 bob@1 bob@2 bob@3 +alice@4 bob@5", "bob", 6, Lock::Name);
    rows("unknown names count only towards the address", "x29 ?@0", "bob", 1, Lock::None);
    // The thirtieth failure locks the address as a whole, even for alice, who never mistyped. The
    // row before stops one short of it.
    rows("the address is locked at its cap", "x30 ?@0", "alice", 1, Lock::Address);
    // Five groups of six make thirty. alice has no failures of her own, so the lock she meets is
    // that of the address.
    rows("guessing across names locks the address", "x6 ?@0 x6 bob@0 x6 carol@0 x6 dave@0 x6 erin@0", "alice", 1,
         Lock::Address);
    // 29 failures, a right login and one more failure: the address still reaches thirty, since a
    // success clears the name's count and not the address's.
    rows("a right login leaves the address's count", "x29 ?@0 +alice@0 ?@0", "alice", 1, Lock::Address);
}

void TestRelayValues::lockOuts()
{
    using Lock = Relay::LoginGuard::Lock;
    QFETCH(QStringList, steps);
    QFETCH(QString, name);
    QFETCH(int, at);
    QFETCH(Lock, lock);
    constexpr qint64 Minute = 60 * 1000;
    const QByteArray address = QByteArrayLiteral("one address");
    Relay::LoginGuard guard;
    int repeat = 1;
    for (const QString &step : std::as_const(steps)) {
        // A count is no event of its own: it is kept for the next step, and the reset after that
        // step brings it back to one.
        if (step.startsWith(u'x')) {
            repeat = step.mid(1).toInt();
            continue;
        }
        const qsizetype atSign = step.indexOf(u'@');
        const QString who = step.left(atSign);
        const qint64 minute = step.mid(atSign + 1).toInt();
        // Each repetition is recorded at the step's own minute, so "x30 ?@0" is thirty failures at
        // minute 0.
        for (int i = 0; i < repeat; ++i) {
            if (who.startsWith(u'+'))
                guard.succeeded(address, who.mid(1));
            else
                guard.failed(address, who == u"?" ? QString() : who, minute * Minute);
        }
        repeat = 1;
    }
    QCOMPARE(guard.lockedOut(address, name, at * Minute), lock);
    // Password failures are counted per address: the same name at the same moment is free from
    // elsewhere, whatever the row did.
    QCOMPARE(guard.lockedOut(QByteArrayLiteral("another address"), name, at * Minute), Lock::None);
}

// Wrong codes come from someone who has the password: counted per name
// across addresses, and never forgotten by a right login.
void TestRelayValues::lockOutsForCodes()
{
    using Lock = Relay::LoginGuard::Lock;
    constexpr qint64 Minute = 60 * 1000;
    const auto address = [](int i) { return QByteArray("address ") + QByteArray::number(i); };
    const QString bob = QStringLiteral("bob");
    Relay::LoginGuard guard;
    // Stops one short of the limit. Each failure comes from another address, so no address gathers
    // enough to be locked itself.
    for (int i = 0; i + 1 < Relay::LoginGuard::MaxCodeFailures; ++i) {
        QCOMPARE(guard.failed(address(i), bob, i * Minute, true), Lock::None);
        // Wrong passwords from as many more addresses are no code failures.
        QCOMPARE(guard.failed(address(100 + i), bob, i * Minute), Lock::None);
    }
    // Would clear bob's typed-password failures at this address; the wrong codes must stay
    // counted.
    guard.succeeded(address(0), bob);
    // An address not used before, so whatever lock it meets can come from the count by name alone.
    QCOMPARE(guard.lockedOut(address(50), bob, 9 * Minute), Lock::None);
    // The one code failure missing to the limit. It locks although a right login came in between,
    // and failed() reports the new lock at once.
    QCOMPARE(guard.failed(address(9), bob, 9 * Minute, true), Lock::Code);
    QCOMPARE(guard.lockedOut(address(50), bob, 10 * Minute), Lock::Code);
    QCOMPARE(guard.lockedOut(address(50), QStringLiteral("alice"), 10 * Minute), Lock::None);
    // Exactly LockOutMs after the last wrong code the name is free again: the end of the span no
    // longer belongs to it.
    QCOMPARE(guard.lockedOut(address(50), bob, 9 * Minute + Relay::LoginGuard::LockOutMs), Lock::None);
    // An unknown name has nothing to count by.
    Relay::LoginGuard other;
    // Runs the full number of failures. Were they counted under an empty name, the last one would
    // report a lock.
    for (int i = 0; i < Relay::LoginGuard::MaxCodeFailures; ++i)
        QCOMPARE(other.failed(address(i), QString(), 0, true), Lock::None);
}

QTEST_GUILESS_MAIN(TestRelayValues)
#include "tst_relay_values.moc"
