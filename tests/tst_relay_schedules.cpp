// SPDX-License-Identifier: GPL-3.0-or-later
// Timed lines: spans, daily times and cron expressions to due instants
// (daylight-saving changes included), and the scheduler on a clock the test
// moves by hand: warnings, due times run once, misses and could-not-runs
// reported, waiting for an empty server.
#include "relay/Config.h"
#include "relay/Scheduler.h"
#include "relay/Timing.h"
#include "support/FakeRelayActions.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::FakeClock;
using TestSupport::FakeRelayActions;
using TestSupport::RecordedOutput;

namespace {

// The smallest configuration that schedules() puts in front of a test's own text. It ends with a
// line end, so an appended [[schedule]] header starts on a line of its own.
const QByteArray Minimal = "[server]\nport = 23073\n"
                           "[listen]\nport = 23074\n"
                           "[store]\ndatabase = \"sqlite:///var/lib/relay.db\"\n";

// Clocks go forward on 2026-03-29 at 02:00 and back on 2026-10-25 at 03:00.
const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// Milliseconds, and a qint64 on purpose: products such as 15 * Minute then have the exact type of
// the qint64 data columns, which Qt Test checks when a row is filled.
constexpr qint64 Minute = 60 * 1000;

// Turns an ISO text into milliseconds since the epoch. The texts carry their UTC offset, so
// 2026-06-10T04:00:00+02:00 is 02:00 UTC whatever time zone the test machine is in.
qint64 at(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    Q_ASSERT(time.isValid());
    return time.toMSecsSinceEpoch();
}

// The reverse of at(), as Berlin wall time with its offset. The offset is what tells the two
// 02:30s of the October night apart: one ends in +02:00, the other in +01:00. Fractions of a
// second are dropped.
QString local(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Berlin).toString(Qt::ISODate);
}

QList<Relay::ScheduleSection> schedules(const QByteArray &toml)
{
    const Relay::ConfigRead read = Relay::parseConfig(Minimal + toml, QStringLiteral("relay.toml"));
    if (!read.config)
        qFatal("%s", qPrintable(read.error.text()));
    return read.config->schedules;
}

// The warnings are deliberately out of order, to show that they are sent by time and not as
// listed. Each run sends two lines, a number the tests below count on.
const QByteArray Nightly = "[[schedule]]\nname = \"nightly-restart\"\nat = \"04:00\"\n"
                           "warn = [\"1m\", \"15m\", \"5m\"]\nwarning = \"say Server restarts in {left}\"\n"
                           "lines = [\"say Restarting now\", \"SHUTDOWN\"]\n";

// A scheduler with a fake clock and runtime, the clock starting at `start`.
struct Rig
{
    // The clock has to be set before the scheduler is made: the first due time, and any misses
    // since the last run in the memory file, are worked out during construction. Two rigs given
    // the same memory file act as one relay stopped and started again.
    explicit Rig(const QByteArray &toml, const QString &start, const QString &memoryFile = {})
    {
        clock.now = at(start);
        scheduler = std::make_unique<Relay::Scheduler>(schedules(toml), actions, output.output(),
                                                       Relay::Scheduler::Options{&clock, Berlin, memoryFile});
    }

    // Jumps straight to the time and checks once there. Instants in between get no check of their
    // own, which is how a stall is imitated.
    void moveTo(const QString &time)
    {
        clock.now = at(time);
        scheduler->check();
    }

    // Every minute from now to `end`, checking at each.
    void walkTo(const QString &end)
    {
        // Steps first and checks after, so the starting instant itself is not checked: 03:00 to
        // 03:59 gives 59 checks, the first at 03:01. From a start off the minute the last step
        // passes the end: 04:00:00.500 to 05:00 stops at 05:00:00.500.
        for (const qint64 stop = at(end); clock.now < stop;) {
            clock.now += Minute;
            scheduler->check();
        }
    }

    // What reached the game server so far, oldest first, as "sender: line". Tests compare whole
    // lists, so a line too many fails as surely as one missing.
    QStringList sentLines() const
    {
        QStringList lines;
        for (const auto &[sender, line] : actions.sent)
            lines << sender + QStringLiteral(": ") + QString::fromLatin1(line);
        return lines;
    }

    // The scheduler is given this clock's address, so tests may also change `now` directly,
    // without a check following.
    FakeClock clock;
    FakeRelayActions actions;
    RecordedOutput output;
    // Declared last so that it is destroyed first, while the clock it points to still exists.
    std::unique_ptr<Relay::Scheduler> scheduler;
};

}  // namespace

// Qt Test runs the private slots in the order declared. One ending in _data fills the table for
// the slot of the same name, which then runs once for each row. The class has no fields, so tests
// share nothing but the constants above.
class TestRelaySchedules final : public QObject
{
    Q_OBJECT

private slots:
    void durations_data();
    void durations();
    void durationGrammar_data();
    void durationGrammar();
    void dueTimes_data();
    void dueTimes();
    void badCron_data();
    void badCron();
    void warningsThenLinesOnce();
    void daylightSavingRunsOnce_data();
    void daylightSavingRunsOnce();
    void missedWhileDown();
    void missesOfSeveralSchedules();
    void restartedJustAfterRunning();
    void stalledPastDueTime();
    void unreachableAtDueTime();
    void waitsForEmptyServer();
    void givesUpWaiting();
    void everySpan();
    void runNow();
};

void TestRelaySchedules::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");  // -1: refused
    QTest::addColumn<QString>("spoken");

    QTest::newRow("minutes") << "15m" << 15 * Minute << "15 minutes";
    QTest::newRow("one minute") << "1m" << Minute << "1 minute";
    QTest::newRow("hours and minutes") << "1h30m" << 90 * Minute << "1 hour 30 minutes";
    // The spoken form is worked out again from the total and does not echo the units typed: 90000
    // ms becomes 1 minute 30 seconds.
    QTest::newRow("seconds") << "90s" << qint64(90000) << "1 minute 30 seconds";
    QTest::newRow("a day") << "1d" << 24 * 60 * Minute << "1 day";
    QTest::newRow("units out of order") << "30m1h" << qint64(-1) << "";
    QTest::newRow("no unit") << "30" << qint64(-1) << "";
    QTest::newRow("zero") << "0m" << qint64(-1) << "";
    QTest::newRow("space") << "15 m" << qint64(-1) << "";
    QTest::newRow("over a year") << "367d" << qint64(-1) << "";
    QTest::newRow("weeks are not a unit here") << "1w" << qint64(-1) << "";
}

void TestRelaySchedules::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const std::optional<qint64> parsed = Relay::parseDuration(text);
    // A refused text gives no value, which -1 stands for here, so one comparison covers both good
    // and bad rows.
    QCOMPARE(parsed.value_or(-1), ms);
    // Refused rows have nothing to speak, so their last column is not looked at.
    if (parsed)
        QTEST(Relay::durationText(*parsed), "spoken");
}

// One grammar for every span the relay reads; each place takes its part of it.
void TestRelaySchedules::durationGrammar_data()
{
    QTest::addColumn<QString>("rules");  // config, rate or argument
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");  // -1: refused

    // All qint64, both to match the column type and because the larger spans do not fit 32 bits:
    // 366 days are 31,622,400,000 ms.
    constexpr qint64 S = 1000;
    constexpr qint64 Min = 60 * S;
    constexpr qint64 H = 60 * Min;
    constexpr qint64 D = 24 * H;
    const QString config = QStringLiteral("config");
    const QString rate = QStringLiteral("rate");
    const QString argument = QStringLiteral("argument");

    QTest::newRow("config: seconds") << config << "90s" << 90 * S;
    QTest::newRow("config: hours and minutes") << config << "1h30m" << 90 * Min;
    // 86,400 + 7,200 + 180 + 4 seconds, so 93,784,000 ms.
    QTest::newRow("config: every unit once") << config << "1d2h3m4s" << D + 2 * H + 3 * Min + 4 * S;
    // A single part may be zero as long as the total is not; compare "0m" below, which is refused.
    QTest::newRow("config: a zero part among others") << config << "0d1h" << H;
    QTest::newRow("config: a year and a day is the bound") << config << "366d" << 366 * D;
    QTest::newRow("config: past it") << config << "366d1s" << qint64(-1);
    QTest::newRow("config: zero") << config << "0m" << qint64(-1);
    QTest::newRow("config: units out of order") << config << "30m1h" << qint64(-1);
    QTest::newRow("config: a unit twice") << config << "1h1h" << qint64(-1);
    // Refused for its number of digits, not its size: a million seconds are under twelve days,
    // well within the 366-day bound.
    QTest::newRow("config: seven digits") << config << "1000000s" << qint64(-1);
    QTest::newRow("config: no weeks") << config << "1w" << qint64(-1);
    QTest::newRow("config: no long names") << config << "1hour" << qint64(-1);
    QTest::newRow("config: a final line end is let pass") << config << "15m\n" << 15 * Min;
    QTest::newRow("config: two line ends") << config << "15m\n\n" << qint64(-1);
    QTest::newRow("config: a blank") << config << "15 m" << qint64(-1);
    QTest::newRow("config: upper case") << config << "15M" << qint64(-1);
    QTest::newRow("config: a sign") << config << "+15m" << qint64(-1);
    QTest::newRow("config: a number alone") << config << "15" << qint64(-1);
    QTest::newRow("config: empty") << config << "" << qint64(-1);

    QTest::newRow("rate: second") << rate << "s" << S;
    QTest::newRow("rate: sec") << rate << "sec" << S;
    QTest::newRow("rate: min") << rate << "min" << Min;
    QTest::newRow("rate: minute") << rate << "minute" << Min;
    QTest::newRow("rate: hour") << rate << "hour" << H;
    QTest::newRow("rate: day") << rate << "day" << D;
    // A rate takes a unit's name standing alone, and the one-letter names are not shared with the
    // other rules: "s" is a second here, but "m" is nothing.
    QTest::newRow("rate: m is not a minute here") << rate << "m" << qint64(-1);
    QTest::newRow("rate: no number") << rate << "1h" << qint64(-1);
    QTest::newRow("rate: no week") << rate << "week" << qint64(-1);
    QTest::newRow("rate: no plural") << rate << "hours" << qint64(-1);

    QTest::newRow("argument: weeks") << argument << "2w" << 14 * D;
    // Zero is a real result under these rules, so it must come back as 0 and not as a refusal.
    QTest::newRow("argument: zero is now") << argument << "0s" << qint64(0);
    // The limit counts digits as written, leading zeros included: this row and the next both say
    // 90, but the next is one digit too long.
    QTest::newRow("argument: twelve digits") << argument << "000000000090m" << 90 * Min;
    QTest::newRow("argument: thirteen digits") << argument << "0000000000090m" << qint64(-1);
    QTest::newRow("argument: a century of days") << argument << "36600d" << 36600 * D;
    // Multiplied out this would be about 6 × 10^20 ms, while a qint64 ends near 9.2 × 10^18. A sum
    // that wrapped round could land on a plausible span, so a refusal is the one right answer.
    QTest::newRow("argument: past a century, not overflowing") << argument << "999999999999w" << qint64(-1);
    QTest::newRow("argument: one part only") << argument << "1h30m" << qint64(-1);
}

void TestRelaySchedules::durationGrammar()
{
    QFETCH(QString, rules);
    QFETCH(QString, text);
    QFETCH(qint64, ms);

    // The table names the rules by text, and a name other than "rate" or "argument" falls through
    // to the configuration rules. Keep the spelling in new rows exact.
    const Relay::DurationRules &chosen = rules == QLatin1String("rate") ? Relay::RateWindow
        : rules == QLatin1String("argument")                            ? Relay::ArgumentSpan
                                                                        : Relay::ConfigSpan;
    QCOMPARE(Relay::parseDuration(text, chosen).value_or(-1), ms);
}

void TestRelaySchedules::dueTimes_data()
{
    // A row fills either this column or the cron one; the test picks the parser by whether this
    // one is empty.
    QTest::addColumn<QString>("daily");  // "HH:MM", or empty for the cron expression
    QTest::addColumn<QString>("cron");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("due");  // local, with its offset; empty: never

    QTest::newRow("later today") << "04:00"
                                 << ""
                                 << "2026-06-10T03:00:00+02:00"
                                 << "2026-06-10T04:00:00+02:00";
    // The search starts after the given instant, not at it. A scheduler that asks again from the
    // time it has just run thus gets tomorrow instead of the same run twice.
    QTest::newRow("strictly after: tomorrow") << "04:00"
                                              << ""
                                              << "2026-06-10T04:00:00+02:00"
                                              << "2026-06-11T04:00:00+02:00";
    QTest::newRow("across the year") << "00:00"
                                     << ""
                                     << "2026-12-31T23:59:00+01:00"
                                     << "2027-01-01T00:00:00+01:00";
    // At 01:00 UTC the wall clock goes from 02:00 straight to 03:00, so 02:30 is never shown. The
    // run moves to that instant instead of being lost for the day.
    QTest::newRow("spring: the skipped 02:30 is due when the gap ends") << "02:30"
                                                                        << ""
                                                                        << "2026-03-29T00:00:00+01:00"
                                                                        << "2026-03-29T03:00:00+02:00";
    QTest::newRow("spring: the day after, as usual") << "02:30"
                                                     << ""
                                                     << "2026-03-29T03:00:00+02:00"
                                                     << "2026-03-30T02:30:00+02:00";
    QTest::newRow("autumn: the first of the two 02:30s") << "02:30"
                                                         << ""
                                                         << "2026-10-25T00:00:00+02:00"
                                                         << "2026-10-25T02:30:00+02:00";
    // The second 02:30, an hour later at +01:00, is passed over, so a daily time stays daily on
    // the 25-hour day.
    QTest::newRow("autumn: not the second 02:30") << "02:30"
                                                  << ""
                                                  << "2026-10-25T02:30:00+02:00"
                                                  << "2026-10-26T02:30:00+01:00";
    // 12 June 2026 is a Friday and its 04:00 is already past; Saturday and Sunday fall outside
    // 1-5.
    QTest::newRow("cron weekdays only: Friday to Monday") << ""
                                                          << "0 4 * * 1-5"
                                                          << "2026-06-12T05:00:00+02:00"
                                                          << "2026-06-15T04:00:00+02:00";
    QTest::newRow("cron names") << ""
                                << "15 20 * jun sat"
                                << "2026-06-10T00:00:00+02:00"
                                << "2026-06-13T20:15:00+02:00";
    // With both day fields restricted, either one is enough. Saturday the 20th matches by date
    // alone and comes before Monday the 22nd; if both had to match, the answer would be Monday 20
    // July.
    QTest::newRow("cron day of month or weekday") << ""
                                                  << "0 12 20 * mon"
                                                  << "2026-06-16T00:00:00+02:00"
                                                  << "2026-06-20T12:00:00+02:00";
    QTest::newRow("cron steps") << ""
                                << "*/20 9-10 * * *"
                                << "2026-06-10T10:41:00+02:00"
                                << "2026-06-11T09:00:00+02:00";
    // Unlike a fixed time of day, an hourly rule counts both passes: 02:00+02:00 is midnight UTC
    // and 02:00+01:00 is one hour later.
    QTest::newRow("cron every hour runs in both repeated hours") << ""
                                                                 << "0 * * * *"
                                                                 << "2026-10-25T02:00:00+02:00"
                                                                 << "2026-10-25T02:00:00+01:00";
    QTest::newRow("cron Sunday as 7") << ""
                                      << "0 6 * * 7"
                                      << "2026-06-10T00:00:00+02:00"
                                      << "2026-06-14T06:00:00+02:00";
    // The expression is well formed and parses, but no February has a 30th. The search has to end
    // and report no time instead of looking on for ever.
    QTest::newRow("cron 30 February never") << ""
                                            << "0 0 30 2 *"
                                            << "2026-06-10T00:00:00+02:00"
                                            << "";
}

void TestRelaySchedules::dueTimes()
{
    QFETCH(QString, daily);
    QFETCH(QString, cron);
    QFETCH(QString, after);
    QFETCH(QString, due);
    QString error;
    // Both parsers give the same kind of rule, so a daily time and a cron expression go through
    // the same search in nextCronTime().
    const std::optional<Relay::CronRule> rule =
        daily.isEmpty() ? Relay::parseCron(cron, &error) : Relay::parseDailyTime(daily);
    QVERIFY2(rule, qPrintable(error));
    const std::optional<qint64> next = Relay::nextCronTime(*rule, at(after), Berlin);
    // The expected text goes through at() and local() too, so both sides are written alike and a
    // failure shows readable times. An empty text on both sides means never due.
    QCOMPARE(next ? local(*next) : QString(), due.isEmpty() ? QString() : local(at(due)));
}

void TestRelaySchedules::badCron_data()
{
    QTest::addColumn<QString>("cron");
    QTest::addColumn<QString>("error");

    // The messages are compared whole, as they name the field and the offending part for whoever
    // wrote the expression.
    QTest::newRow("four fields") << "0 4 * *"
                                 << "expected five fields (minute hour day month weekday), found 4";
    QTest::newRow("minute 60") << "60 4 * * *"
                               << "minute field: '60' is outside 0-59";
    // Both hours are valid alone; the range is refused because it runs backwards, with the same
    // message as a value out of bounds.
    QTest::newRow("reversed range") << "0 5-4 * * *"
                                    << "hour field: '5-4' is outside 0-23";
    QTest::newRow("zero step") << "*/0 * * * *"
                               << "minute field: '*/0' is no step";
    QTest::newRow("unknown name") << "0 4 * * fun"
                                  << "weekday field: 'fun' is not a value";
    QTest::newRow("day 0") << "0 4 0 * *"
                           << "day field: '0' is outside 1-31";
}

void TestRelaySchedules::badCron()
{
    QFETCH(QString, cron);
    QString error;
    QVERIFY(!Relay::parseCron(cron, &error));
    QTEST(error, "error");
}

void TestRelaySchedules::warningsThenLinesOnce()
{
    Rig rig(Nightly, QStringLiteral("2026-06-10T03:00:00+02:00"));
    QCOMPARE(rig.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-10T04:00:00+02:00")));
    // Stops a minute short of the due time, so the list that follows can hold nothing but
    // warnings: 03:45, 03:55 and 03:59.
    rig.walkTo(QStringLiteral("2026-06-10T03:59:00+02:00"));
    const QString sender = QStringLiteral("schedule:nightly-restart: ");
    QCOMPARE(rig.sentLines(),
             QStringList({sender + "say Server restarts in 15 minutes", sender + "say Server restarts in 5 minutes",
                          sender + "say Server restarts in 1 minute"}));
    rig.moveTo(QStringLiteral("2026-06-10T04:00:00+02:00"));
    // Half a second later is still the same due second, and another check there must not send the
    // lines again.
    rig.moveTo(QStringLiteral("2026-06-10T04:00:00.500+02:00"));
    rig.walkTo(QStringLiteral("2026-06-10T05:00:00+02:00"));
    // Skips the three warnings already compared. The list being exactly these two lines shows that
    // nothing was repeated up to 05:00.
    QCOMPARE(rig.sentLines().mid(3), QStringList({sender + "say Restarting now", sender + "SHUTDOWN"}));
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleRan),
             QStringList{"schedule:nightly-restart: due 2026-06-10T04:00:00+02:00"});
    QCOMPARE(rig.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-11T04:00:00+02:00")));
}

void TestRelaySchedules::daylightSavingRunsOnce_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("ran");

    QTest::newRow("spring: 02:30 does not exist") << "2026-03-28T23:00:00+01:00"
                                                  << "2026-03-29T23:00:00+02:00"
                                                  << "due 2026-03-29T03:00:00+02:00";
    QTest::newRow("autumn: 02:30 comes twice") << "2026-10-24T23:00:00+02:00"
                                               << "2026-10-25T23:00:00+01:00"
                                               << "due 2026-10-25T02:30:00+02:00";
}

void TestRelaySchedules::daylightSavingRunsOnce()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    // The warning is counted back from the instant really used: in spring 10 minutes before
    // 03:00+02:00 is 01:50+01:00. In autumn it falls at 02:20, a time that also comes twice.
    Rig rig("[[schedule]]\nname = \"night\"\nat = \"02:30\"\nwarn = [\"10m\"]\nwarning = \"say in {left}\"\n"
            "lines = [\"say night\"]\n",
            start);
    // The steps are real minutes, not wall-clock ones: the spring walk is 23 hours and 1380
    // checks, the autumn one 25 hours and 1500.
    rig.walkTo(end);
    QFETCH(QString, ran);
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleRan), QStringList{QStringLiteral("schedule:night: ") + ran});
    QCOMPARE(rig.sentLines().count(QStringLiteral("schedule:night: say night")), 1);
    QCOMPARE(rig.sentLines().count(QStringLiteral("schedule:night: say in 10 minutes")), 1);
    // Neither the skipped hour nor the repeated one may be taken for a missed run.
    QVERIFY(rig.output.audited(Relay::AuditEvent::ScheduleFailed).isEmpty());
}

void TestRelaySchedules::missedWhileDown()
{
    // The relay ran the restart yesterday, then was down over today's.
    QTemporaryDir dir;
    const QString memory = dir.filePath(QStringLiteral("relay.schedules"));
    {
        // The inner block destroys this scheduler before the next one reads the memory file, as a
        // relay that stops and starts would.
        Rig before(Nightly, QStringLiteral("2026-06-09T03:59:00+02:00"), memory);
        before.moveTo(QStringLiteral("2026-06-09T04:00:00+02:00"));
        QCOMPARE(before.output.audited(Relay::AuditEvent::ScheduleRan).size(), 1);
    }
    Rig after(Nightly, QStringLiteral("2026-06-10T04:20:00+02:00"), memory);
    // Forty more minutes of checks show that the missed restart is not caught up later and that
    // its report is not repeated.
    after.walkTo(QStringLiteral("2026-06-10T05:00:00+02:00"));
    QVERIFY(after.actions.sent.isEmpty());
    QCOMPARE(after.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:nightly-restart: due 2026-06-10T04:00:00+02:00: missed: the relay was not "
                         "running; not run late"});
    QVERIFY(after.output.log.constFirst().contains(QStringLiteral("could not run")));
    QCOMPARE(after.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-11T04:00:00+02:00")));

    // Started again: that miss is not reported twice.
    Rig again(Nightly, QStringLiteral("2026-06-10T06:00:00+02:00"), memory);
    // The miss itself must have been remembered, not just the last run: the last run is still
    // yesterday's, and 04:00 today is still in the past.
    QVERIFY(again.output.audit.isEmpty());
}

void TestRelaySchedules::missesOfSeveralSchedules()
{
    QTemporaryDir dir;
    const QString memory = dir.filePath(QStringLiteral("relay.schedules"));
    const QByteArray two = Nightly + "[[schedule]]\nname = \"evening\"\nat = \"20:00\"\nlines = [\"say evening\"]\n";
    {
        Rig first(two, QStringLiteral("2026-06-09T03:59:00+02:00"), memory);
        // Passes 04:00 and 20:00, so both schedules have a last run in the memory file.
        first.walkTo(QStringLiteral("2026-06-09T20:01:00+02:00"));
        QCOMPARE(first.output.audited(Relay::AuditEvent::ScheduleRan).size(), 2);
    }
    {
        // Down over the restart only: the evening's last run is still known after.
        Rig second(two, QStringLiteral("2026-06-10T05:00:00+02:00"), memory);
        // Read with no check made, so the report comes from starting up. The evening line is not
        // due until 20:00 and has missed nothing yet.
        QCOMPARE(second.output.audited(Relay::AuditEvent::ScheduleFailed).size(), 1);
    }
    Rig third(two, QStringLiteral("2026-06-10T21:00:00+02:00"), memory);
    // The second relay never ran the evening line, yet what it left in the file must still lead to
    // this miss. The restart's miss, already reported by that relay, must not appear again.
    QCOMPARE(third.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:evening: due 2026-06-10T20:00:00+02:00: missed: the relay was not running; not run "
                         "late"});
}

void TestRelaySchedules::restartedJustAfterRunning()
{
    QTemporaryDir dir;
    const QString memory = dir.filePath(QStringLiteral("relay.schedules"));
    {
        Rig first(Nightly, QStringLiteral("2026-06-10T03:59:59+02:00"), memory);
        first.moveTo(QStringLiteral("2026-06-10T04:00:00+02:00"));
        // Just the two lines: at 03:59:59 the moments of all three warnings had passed, and they
        // are not sent late.
        QCOMPARE(first.actions.sent.size(), 2);
    }
    // Back within the same second of the due time: it is not run again.
    Rig second(Nightly, QStringLiteral("2026-06-10T04:00:00+02:00"), memory);
    second.walkTo(QStringLiteral("2026-06-10T04:10:00+02:00"));
    QVERIFY(second.actions.sent.isEmpty());
    // No run and no miss either: a due time equal to the last run counts as done.
    QVERIFY(second.output.audit.isEmpty());
}

void TestRelaySchedules::stalledPastDueTime()
{
    Rig rig(Nightly, QStringLiteral("2026-06-10T03:50:00+02:00"));
    // One check two and a half hours late, with the 5 and 1 minute warnings and the due time all
    // behind it. None of them may be sent now, as a late restart would hit players without notice.
    rig.moveTo(QStringLiteral("2026-06-10T06:30:00+02:00"));
    QVERIFY(rig.actions.sent.isEmpty());
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:nightly-restart: due 2026-06-10T04:00:00+02:00: missed 1 due time(s) by more "
                         "than 1 minute (the relay was stalled or the clock moved); not run late"});
    QCOMPARE(rig.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-11T04:00:00+02:00")));
}

void TestRelaySchedules::unreachableAtDueTime()
{
    Rig rig(Nightly, QStringLiteral("2026-06-10T03:58:00+02:00"));
    // Down before 03:59, so both the last warning and the run itself meet an unreachable server.
    rig.actions.setUp(false);
    rig.walkTo(QStringLiteral("2026-06-10T04:01:00+02:00"));
    QVERIFY(rig.actions.sent.isEmpty());
    QVERIFY(rig.output.log.join(u'\n').contains(QStringLiteral("the warning 1 minute before was not sent")));
    // An unsent warning goes to the log alone; the audit gets one failure, for the run.
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:nightly-restart: due 2026-06-10T04:00:00+02:00: the game server is unreachable"});
}

void TestRelaySchedules::waitsForEmptyServer()
{
    Rig rig("[[schedule]]\nname = \"update\"\nat = \"05:00\"\nlines = [\"UPDATE\"]\nonly_when_empty = true\n"
            "wait_at_most = \"2h\"\n",
            QStringLiteral("2026-06-10T04:59:00+02:00"));
    // Players are reported before the due time, so at 05:00 the scheduler already knows that the
    // server is not empty.
    rig.actions.status({"Big Tom", "Anna"});
    rig.moveTo(QStringLiteral("2026-06-10T05:00:00+02:00"));
    QVERIFY(rig.actions.sent.isEmpty());
    QCOMPARE(rig.scheduler->list().at(0).waitingSince, at(QStringLiteral("2026-06-10T05:00:00+02:00")));
    // The clock is moved without a check from here on, so whatever happens next comes from the
    // status arriving. One player left is still not empty.
    rig.clock.now += 30 * Minute;
    rig.actions.status({"Anna"});
    QVERIFY(rig.actions.sent.isEmpty());
    rig.clock.now += 30 * Minute;
    rig.actions.status({});  // the status block alone sets it off
    QCOMPARE(rig.sentLines(), QStringList{"schedule:update: UPDATE"});
    // The audit keeps the original due time, 05:00, although the line went out an hour later,
    // within the two hours allowed.
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleRan),
             QStringList{"schedule:update: due 2026-06-10T05:00:00+02:00, once the server was empty"});
    QVERIFY(!rig.scheduler->list().at(0).waitingSince);
}

void TestRelaySchedules::givesUpWaiting()
{
    Rig rig("[[schedule]]\nname = \"update\"\nat = \"05:00\"\nlines = [\"UPDATE\"]\nonly_when_empty = true\n"
            "wait_at_most = \"2h\"\n",
            QStringLiteral("2026-06-10T04:59:00+02:00"));
    rig.actions.status({"Big Tom"});
    // The wait ends at 07:00; the extra half hour shows that giving up is final.
    rig.walkTo(QStringLiteral("2026-06-10T07:30:00+02:00"));
    QVERIFY(rig.actions.sent.isEmpty());
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:update: due 2026-06-10T05:00:00+02:00: waited 2 hours for an empty server: 1 "
                         "player on the server"});
    // Counts all audit entries, not just failures, so a run or a second report would show up here.
    QCOMPARE(rig.output.audit.size(), 1);
}

void TestRelaySchedules::everySpan()
{
    Rig rig("[[schedule]]\nname = \"rules\"\nevery = \"30m\"\nlines = [\"say Be fair.\"]\n",
            QStringLiteral("2026-06-10T10:10:00+02:00"));
    // Due at 10:30, not 10:40: the span falls on fixed marks and is not counted from when the
    // relay started, so a restart does not shift it.
    QCOMPARE(rig.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-10T10:30:00+02:00")));
    rig.walkTo(QStringLiteral("2026-06-10T12:10:00+02:00"));
    QCOMPARE(rig.actions.sent.size(), 4);  // 10:30, 11:00, 11:30, 12:00
    QCOMPARE(rig.scheduler->list().at(0).when, QStringLiteral("every 30m"));
}

void TestRelaySchedules::runNow()
{
    Rig rig(Nightly, QStringLiteral("2026-06-10T12:00:00+02:00"));
    QString error;
    QVERIFY(rig.scheduler->runNow(QStringLiteral("nightly-restart"), QStringLiteral("uid 0"), &error));
    // Sent within the call, with no check and no warnings first.
    QCOMPARE(rig.sentLines(),
             QStringList({"schedule:nightly-restart: say Restarting now", "schedule:nightly-restart: SHUTDOWN"}));
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleRan),
             QStringList{"schedule:nightly-restart: run now by uid 0"});
    // The regular due time is not moved by it.
    QCOMPARE(rig.scheduler->list().at(0).nextDue, at(QStringLiteral("2026-06-11T04:00:00+02:00")));

    // The beginning of a name is not enough; it has to match in full.
    QVERIFY(!rig.scheduler->runNow(QStringLiteral("nightly"), QStringLiteral("uid 0"), &error));
    QCOMPARE(error, QStringLiteral("there is no schedule nightly"));
    rig.actions.setUp(false);
    QVERIFY(!rig.scheduler->runNow(QStringLiteral("nightly-restart"), QStringLiteral("uid 0"), &error));
    QCOMPARE(error, QStringLiteral("the game server is unreachable"));
    // The server being down is both returned to the caller and audited. The unknown name before it
    // left no entry, as this list has just one.
    QCOMPARE(rig.output.audited(Relay::AuditEvent::ScheduleFailed),
             QStringList{"schedule:nightly-restart: run now by uid 0: the game server is unreachable"});
}

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestRelaySchedules)
#include "tst_relay_schedules.moc"
