// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <bitset>
#include <optional>

// When timed lines are due: spans ("15m", "1h30m"), daily times ("04:00") and
// five-field cron expressions, each turned into the next instant after a
// given one in a time zone. Instants are milliseconds since 1970 UTC.
//
// Daylight-saving changes follow one rule for daily times and cron alike: a
// wall-clock time that a day skips (02:30 when the clocks go from 02:00 to
// 03:00) is due once, at the first instant after the gap; a wall-clock time a
// day has twice (the hour repeated in autumn) is due once, at the first of
// the two. Only a cron expression whose hour field is "*" runs in both of the
// repeated hours, as it runs in every hour.
namespace Relay {

// Every span the relay reads has one grammar:
//
//   span  = part { part }        largest unit first, each unit once
//   part  = digits unit          "90s", "15m", "1h30m", "2w"
//   unit  = "s" | "sec" | "second" | "m" | "min" | "minute" | "h" | "hour"
//         | "d" | "day" | "w" | "week"
//
// with nothing between, and one line end after it ignored. Each place that
// reads a span takes a part of the grammar, set down in its DurationRules.
struct DurationRules
{
    const char *units;  // the unit spellings taken, each followed by a space
    int maxDigits;      // of a part's number
    bool severalParts;  // "1h30m"
    bool unitAlone;     // a unit without its number, meaning one of it ("min"), and nothing else
    qint64 minMs;
    qint64 maxMs;
};

// Schedules and alerts in relay.toml (every, warn, wait_at_most): "90s",
// "15m", "2h", "1d", "1h30m"; not zero, at most a year.
inline constexpr DurationRules ConfigSpan{"d h m s ", 6, true, false, 1, 366LL * 24 * 60 * 60 * 1000};
// The window of an alert's at_most ("5/min"): one unit, without a number.
inline constexpr DurationRules RateWindow{
    "s sec second min minute h hour d day ", 0, false, true, 1, 24LL * 60 * 60 * 1000};
// A span back from now on the command line (--since 3d): one part, weeks
// too, zero ("0s", now) to a century.
inline constexpr DurationRules ArgumentSpan{"s m h d w ", 12, false, false, 0, 100LL * 366 * 24 * 60 * 60 * 1000};
// How long a ban lasts (ban add --for 7d): "30m", "12h", "1d12h", "2w"; a
// minute to ten years.
inline constexpr DurationRules BanSpan{"w d h m ", 6, true, false, 60LL * 1000, 3660LL * 24 * 60 * 60 * 1000};

// The span in milliseconds; nullopt for a text that the rules do not take.
std::optional<qint64> parseDuration(QStringView text, const DurationRules &rules = ConfigSpan);
// For the warning line's {left}: "15 minutes", "1 hour 30 minutes", "1 minute".
QString durationText(qint64 ms);

struct CronRule
{
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;     // 1..31
    std::bitset<13> months;   // 1..12
    std::bitset<7> weekdays;  // 0 Sunday .. 6 Saturday
    bool anyDay = true;       // day-of-month field is "*"
    bool anyWeekday = true;   // day-of-week field is "*"
    bool anyHour = true;      // hour field is "*" (runs in both repeated hours)
};

// "MIN HOUR DAY MONTH WEEKDAY" with lists, ranges, steps and the English
// month and weekday abbreviations. Nullopt and *error set when it is not one.
std::optional<CronRule> parseCron(const QString &text, QString *error);
// "HH:MM", 00:00 to 23:59, as the cron expression that means it.
std::optional<CronRule> parseDailyTime(const QString &text);

// The first instant strictly after `after` that the expression names, or
// nullopt when it names none in the next years (30 February).
std::optional<qint64> nextCronTime(const CronRule &rule, qint64 after, const QTimeZone &zone);
// The next multiple of `every` since 1970 after `after`: a relay started at
// any moment keeps the same due times.
qint64 nextEveryTime(qint64 every, qint64 after);

}  // namespace Relay
