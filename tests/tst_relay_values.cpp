// SPDX-License-Identifier: GPL-3.0-or-later
// Small values of the relay's command line: --since/--until times and user names.
#include "relay/TimeArgument.h"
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

QTEST_GUILESS_MAIN(TestRelayValues)
#include "tst_relay_values.moc"
