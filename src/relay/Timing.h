// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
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

// "90s", "15m", "2h", "1d", "1h30m": whole numbers with s, m, h or d, largest
// unit first. Nullopt for anything else, zero or more than a year.
std::optional<qint64> parseDuration(const QString &text);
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
