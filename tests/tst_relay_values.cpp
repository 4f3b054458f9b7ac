// SPDX-License-Identifier: GPL-3.0-or-later
// Small values of the relay's command line: --since/--until times and user names.
#include "relay/LoginGuard.h"
#include "relay/TimeArgument.h"
#include "relay/Upstream.h"
#include "relay/Users.h"

#include <QTest>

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
    QTest::newRow("days back") << "3d"
                               << "2026-02-26T12:00:00.000Z";
    QTest::newRow("weeks back") << "1w"
                                << "2026-02-22T12:00:00.000Z";
    QTest::newRow("zero is now") << "0h"
                                 << "2026-03-01T12:00:00.000Z";
    QTest::newRow("UTC") << "2026-02-01T08:15:00Z"
                         << "2026-02-01T08:15:00.000Z";
    QTest::newRow("with an offset") << "2026-02-01T08:15:00+05:00"
                                    << "2026-02-01T03:15:00.000Z";
    QTest::newRow("with milliseconds") << "2026-02-01T08:15:00.250Z"
                                       << "2026-02-01T08:15:00.250Z";
    QTest::newRow("local time") << "2026-02-01T08:15"
                                << "2026-02-01T07:15:00.000Z";
    QTest::newRow("a date is its local midnight") << "2026-02-01"
                                                  << "2026-01-31T23:00:00.000Z";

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
    QTest::newRow("a span past a century") << "999999999999w"
                                           << "";
    QTest::newRow("no such month") << "2026-13-01"
                                   << "";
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
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const std::optional<QDateTime> time = Relay::parseTimeArgument(text, now);
    if (utc.isEmpty()) {
        QVERIFY2(!time, qPrintable(time ? time->toString(Qt::ISODate) : QString()));
        return;
    }
    QVERIFY(time);
    QCOMPARE(time->toUTC().toString(Qt::ISODateWithMs), utc);
}

void TestRelayValues::userNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "alice" << true;
    QTest::newRow("punctuation") << "mod-2_x.y@clan" << true;
    QTest::newRow("beyond ASCII") << "J\u00FCrgen" << true;
    QTest::newRow("longest") << QString(Relay::MaxUserNameLength, u'a') << true;
    QTest::newRow("too long") << QString(Relay::MaxUserNameLength + 1, u'a') << false;
    QTest::newRow("empty") << "" << false;
    // The login line is NAME:PASSWORD: a colon in a name would end it early.
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("blank") << "a b" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("no-break space") << "a\u00A0b" << false;
    QTest::newRow("control character") << "a\u0007" << false;
    QTest::newRow("invisible format character") << "a\u200Bb" << false;
}

void TestRelayValues::userNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Relay::userNameError(name).isEmpty(), valid);
}

void TestRelayValues::retryDelays_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("the first") << 1 << qint64(1000);
    QTest::newRow("doubled") << 2 << qint64(2000);
    QTest::newRow("doubled again") << 3 << qint64(4000);
    QTest::newRow("just below a minute") << 6 << qint64(32000);
    QTest::newRow("a minute at most") << 7 << qint64(60000);
    QTest::newRow("long after") << 1000 << qint64(60000);
}

void TestRelayValues::retryDelays()
{
    QFETCH(int, failures);
    QFETCH(qint64, ms);
    QCOMPARE(qint64(Relay::retryDelay(failures).count()), ms);
}

// Each row: failures from one address at these minutes (a negative time is a
// right password), then whether the address is locked out at `at`.
void TestRelayValues::lockOuts_data()
{
    QTest::addColumn<QList<int>>("failures");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("locked");
    QTest::newRow("four") << QList<int>{0, 1, 2, 3} << 4 << false;
    QTest::newRow("five within 15 min") << QList<int>{0, 1, 2, 3, 4} << 5 << true;
    QTest::newRow("still locked before 15 min") << QList<int>{0, 1, 2, 3, 4} << 18 << true;
    QTest::newRow("free again after 15 min") << QList<int>{0, 1, 2, 3, 4} << 20 << false;
    QTest::newRow("five spread over more than 15 min") << QList<int>{0, 4, 8, 12, 16} << 17 << false;
    QTest::newRow("a right password forgets the failures") << QList<int>{0, 1, 2, 3, -4, 5} << 6 << false;
}

void TestRelayValues::lockOuts()
{
    QFETCH(QList<int>, failures);
    QFETCH(int, at);
    QFETCH(bool, locked);
    constexpr qint64 Minute = 60 * 1000;
    const QByteArray address = "one address";
    Relay::LoginGuard guard;
    for (const int minute : failures) {
        if (minute < 0)
            guard.succeeded(address);
        else
            guard.failed(address, minute * Minute);
    }
    QCOMPARE(guard.lockedOut(address, at * Minute), locked);
    QVERIFY(!guard.lockedOut("another address", at * Minute));
}

QTEST_GUILESS_MAIN(TestRelayValues)
#include "tst_relay_values.moc"
