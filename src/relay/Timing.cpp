// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Timing.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Turns spans, daily times and cron expressions into numbers and due instants. Text is checked
// completely while parsing: parseCron() fills one 64-bit set per field through parseField(), then
// narrows the sets into a CronRule, and parseDailyTime() builds a cron expression and takes the
// same path. nextCronTime() then walks days, hours and minutes in local wall time and maps each
// candidate to UTC instants through the zone's offsets. Nothing here keeps state or reads a clock,
// so the caller passes in the moment to search from.
constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
constexpr qint64 HourMs = 60 * MinuteMs;
constexpr qint64 DayMs = 24 * HourMs;
// Every expression that can match does so within a leap-year cycle and a
// bit; past that it names an impossible day.
constexpr int MaxSearchDays = 5 * 366 + 2;

// Position gives the value: fieldValue() adds one for months, so "jan" is 1, and none for
// weekdays, so "sun" is 0.
const std::array<const char *, 12> MonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
const std::array<const char *, 7> WeekdayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

constexpr qint64 WeekMs = 7 * DayMs;

// The unit a spelling of the duration grammar names (Timing.h).
std::optional<qint64> unitMs(QStringView spelling)
{
    struct Unit
    {
        const char *spelling;
        qint64 ms;
    };
    static constexpr std::array<Unit, 12> units = {{{"s", SecondMs},
                                                    {"sec", SecondMs},
                                                    {"second", SecondMs},
                                                    {"m", MinuteMs},
                                                    {"min", MinuteMs},
                                                    {"minute", MinuteMs},
                                                    {"h", HourMs},
                                                    {"hour", HourMs},
                                                    {"d", DayMs},
                                                    {"day", DayMs},
                                                    {"w", WeekMs},
                                                    {"week", WeekMs}}};
    for (const Unit &unit : units) {
        if (spelling == QLatin1String(unit.spelling))
            return unit.ms;
    }
    return std::nullopt;
}

// The bounds of one cron field, both inclusive. The name tables stay null for fields that take
// numbers only.
struct Field
{
    const char *name;
    int low;
    int high;
    const std::array<const char *, 12> *months = nullptr;
    const std::array<const char *, 7> *weekdays = nullptr;
};

// Reads a number first, then a name in any letter case. A number comes back unchecked against the
// bounds; parseField() does that once both ends of the range are known.
std::optional<int> fieldValue(const QString &text, const Field &field)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok)
        return number;
    const QString lower = text.toLower();
    if (field.months) {
        for (size_t i = 0; i < field.months->size(); ++i) {
            if (lower == QLatin1String((*field.months)[i]))
                return int(i) + 1;
        }
    }
    if (field.weekdays) {
        for (size_t i = 0; i < field.weekdays->size(); ++i) {
            if (lower == QLatin1String((*field.weekdays)[i]))
                return int(i);
        }
    }
    return std::nullopt;
}

// One field into the set of values it names; false with *error on a fault.
bool parseField(const QString &text, const Field &field, std::bitset<64> *values, QString *error)
{
    // Items add to the same set, so overlaps do no harm. An empty item, as in "1,,2", stays in the
    // split and is refused as no value.
    for (const QString &item : text.split(u',')) {
        QString range = item;
        int step = 1;
        if (const qsizetype slash = item.indexOf(u'/'); slash >= 0) {
            bool ok = false;
            step = item.mid(slash + 1).toInt(&ok);
            if (!ok || step < 1) {
                *error = QStringLiteral("%1 field: '%2' is no step").arg(QLatin1String(field.name), item);
                return false;
            }
            range = item.left(slash);
        }
        int low = field.low;
        int high = field.high;
        if (range != QLatin1String("*")) {
            const QStringList ends = range.split(u'-');
            // More than two ends, as in "1-2-3", leaves first unset and so fails. A minus sign
            // also splits, so "-5" has an empty first end and is refused.
            const std::optional<int> first = ends.size() <= 2 ? fieldValue(ends.at(0), field) : std::nullopt;
            const std::optional<int> last = ends.size() == 2 ? fieldValue(ends.at(1), field) : first;
            if (!first || !last) {
                *error = QStringLiteral("%1 field: '%2' is not a value").arg(QLatin1String(field.name), item);
                return false;
            }
            low = *first;
            // "5/15" means from 5 to the end, in steps of 15.
            high = ends.size() == 1 && step > 1 ? field.high : *last;
        }
        // Needed before the loop, since setting a bit past 63 would throw. A range cannot wrap
        // round: "fri-mon" is 5 to 1 and is refused.
        if (low < field.low || high > field.high || low > high) {
            *error = QStringLiteral("%1 field: '%2' is outside %3-%4")
                         .arg(QLatin1String(field.name), item)
                         .arg(field.low)
                         .arg(field.high);
            return false;
        }
        // Steps count from the low end, not from zero: "1-10/3" sets 1, 4, 7 and 10.
        for (int value = low; value <= high; value += step)
            values->set(size_t(value));
    }
    return true;
}

// Drops the bits from N upwards. The field bounds keep those clear, except weekday 7, which
// parseCron() copies to 0 beforehand.
template <size_t N>
std::bitset<N> narrowed(const std::bitset<64> &wide)
{
    std::bitset<N> bits;
    for (size_t i = 0; i < N; ++i)
        bits[i] = wide[i];
    return bits;
}

bool dayMatches(const Relay::CronRule &rule, QDate day)
{
    if (!rule.months[size_t(day.month())])
        return false;
    const bool dayOfMonth = rule.days[size_t(day.day())];
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0 and leaves the others as
    // they are.
    const bool weekday = rule.weekdays[size_t(day.dayOfWeek() % 7)];
    // Cron's old rule: with both fields restricted, either one will do.
    if (!rule.anyDay && !rule.anyWeekday)
        return dayOfMonth || weekday;
    // A "*" field has all its bits set, so this leaves the decision to the other field.
    return dayOfMonth && weekday;
}

// The zone's offset in seconds east of UTC at that instant, hence the SecondMs factor wherever it
// is applied.
int offsetAt(const QTimeZone &zone, qint64 instant)
{
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC));
}

}  // namespace

std::optional<qint64> Relay::parseDuration(QStringView text, const DurationRules &rules)
{
    // One final line end is let pass, as a $-anchored pattern lets it.
    if (text.endsWith(u'\n'))
        text.chop(1);
    // Spaces on both sides make the search match whole spellings: "m" is not found inside " min ".
    const QString allowed = u' ' + QLatin1String(rules.units);
    qint64 total = 0;
    qint64 previousUnit = std::numeric_limits<qint64>::max();
    int parts = 0;
    qsizetype at = 0;
    // Each pass takes one part, digits then unit. "1h30m" adds 3600000 and then 1800000, giving
    // 5400000. A character that is neither digit nor lower-case letter leaves the spelling empty,
    // so the pass returns instead of looping forever.
    while (at < text.size()) {
        const qsizetype digitsFrom = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        const qsizetype digits = at - digitsFrom;
        const qsizetype unitFrom = at;
        while (at < text.size() && text[at] >= u'a' && text[at] <= u'z')
            ++at;
        const QStringView spelling = text.sliced(unitFrom, at - unitFrom);
        const std::optional<qint64> unit = unitMs(spelling);
        if (spelling.isEmpty() || !unit || !allowed.contains(u' ' + spelling.toString() + u' '))
            return std::nullopt;
        if (rules.unitAlone ? digits != 0 : (digits == 0 || digits > rules.maxDigits))
            return std::nullopt;
        // Units must strictly shrink, which refuses both "30m1h" and "1m1m". Sizes are compared,
        // not spellings, so "1min1m" would count as a repeat too.
        if (*unit >= previousUnit || (++parts > 1 && !rules.severalParts))
            return std::nullopt;
        previousUnit = *unit;
        const qint64 count = rules.unitAlone ? 1 : text.sliced(digitsFrom, digits).toLongLong();
        // Compared before it is added: twelve digits of weeks overflow.
        if (count > (rules.maxMs - total) / *unit)
            return std::nullopt;
        total += count * *unit;
    }
    // The count of parts is checked apart from the total, so that empty text is refused even where
    // the rules allow a span of zero.
    if (parts == 0 || total < rules.minMs)
        return std::nullopt;
    return total;
}

QString Relay::durationText(qint64 ms)
{
    struct Unit
    {
        qint64 ms;
        const char *one;
        const char *many;
    };
    static const std::array<Unit, 4> units = {{{DayMs, "day", "days"},
                                               {HourMs, "hour", "hours"},
                                               {MinuteMs, "minute", "minutes"},
                                               {SecondMs, "second", "seconds"}}};
    QStringList parts;
    // A negative span reads as zero. What is left below a second is dropped: 1999 gives "1
    // second".
    qint64 rest = std::max<qint64>(ms, 0);
    for (const Unit &unit : units) {
        const qint64 count = rest / unit.ms;
        rest %= unit.ms;
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? unit.one : unit.many));
    }
    return parts.isEmpty() ? QStringLiteral("0 seconds") : parts.join(u' ');
}

std::optional<Relay::CronRule> Relay::parseCron(const QString &text, QString *error)
{
    const QStringList fields = text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 5) {
        *error = QStringLiteral("expected five fields (minute hour day month weekday), found %1").arg(fields.size());
        return std::nullopt;
    }
    // The order must match both the written fields and the indexes into values below.
    const std::array<Field, 5> table = {{{"minute", 0, 59},
                                         {"hour", 0, 23},
                                         {"day", 1, 31},
                                         {"month", 1, 12, &MonthNames},
                                         {"weekday", 0, 7, nullptr, &WeekdayNames}}};
    std::array<std::bitset<64>, 5> values;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!parseField(fields.at(qsizetype(i)), table[i], &values[i], error))
            return std::nullopt;
    }
    CronRule rule;
    rule.minutes = narrowed<60>(values[0]);
    rule.hours = narrowed<24>(values[1]);
    rule.days = narrowed<32>(values[2]);
    rule.months = narrowed<13>(values[3]);
    std::bitset<64> weekdays = values[4];
    if (weekdays[7])
        weekdays.set(0);  // 7 is Sunday too
    rule.weekdays = narrowed<7>(weekdays);
    rule.anyHour = fields.at(1) == QLatin1String("*");
    rule.anyDay = fields.at(2) == QLatin1String("*");
    rule.anyWeekday = fields.at(4) == QLatin1String("*");
    return rule;
}

std::optional<Relay::CronRule> Relay::parseDailyTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString ignored;
    // The fields swap places and lose their leading zeros: "04:05" becomes "5 4 * * *".
    std::optional<CronRule> rule = parseCron(
        QStringLiteral("%1 %2 * * *").arg(match.captured(2).toInt()).arg(match.captured(1).toInt()), &ignored);
    if (rule)
        rule->anyHour = false;
    return rule;
}

std::optional<qint64> Relay::nextCronTime(const CronRule &rule, qint64 after, const QTimeZone &zone)
{
    // From the day before, so that a repeated hour just past midnight UTC is seen.
    QDate day = QDateTime::fromMSecsSinceEpoch(after, zone).date().addDays(-1);
    for (int i = 0; i < MaxSearchDays; ++i, day = day.addDays(1)) {
        if (!dayMatches(rule, day))
            continue;
        // Local midnight written as if it were UTC. Subtracting an offset from such a wall time
        // gives the real instant: 02:30 at one hour east is 01:30 UTC.
        const qint64 dayStart = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        // The offsets around this day: before and after a change, if there is one.
        const int before = offsetAt(zone, dayStart - DayMs);
        const int later = offsetAt(zone, dayStart + 2 * DayMs);
        const int smallest = std::min(before, later);
        const int largest = std::max(before, later);
        std::optional<qint64> best;
        for (int hour = 0; hour < 24; ++hour) {
            if (!rule.hours[size_t(hour)])
                continue;
            for (int minute = 0; minute < 60; ++minute) {
                if (!rule.minutes[size_t(minute)])
                    continue;
                const qint64 wall = dayStart + hour * HourMs + minute * MinuteMs;
                if (wall - smallest * SecondMs <= after)
                    continue;  // even its latest instant has passed
                // The search cannot stop at the first hit, because a later wall time may come
                // sooner. With clocks going from 03:00 back to 02:00, every half hour, and after
                // at the first 02:20, wall time 02:00 yields its second instant, but 02:30 then
                // yields its first, which is earlier.
                if (best && wall - largest * SecondMs > *best)
                    return best;  // every later wall time comes later still
                std::array<qint64, 2> instants{};
                int found = 0;
                // An offset counts only if the zone really uses it at the resulting instant. The
                // largest comes first because it gives the earlier instant, so instants[0] is the
                // first of a repeated pair. On a day without a change both offsets are equal and
                // the second is dropped as a duplicate.
                for (const int offset : {largest, smallest}) {
                    const qint64 instant = wall - offset * SecondMs;
                    if (offsetAt(zone, instant) == offset && (found == 0 || instants[0] != instant))
                        instants[size_t(found++)] = instant;
                }
                // With clocks going from 02:00 to 03:00 at 01:00 UTC, 02:30 gives 00:30 and 01:30
                // UTC, and neither has the offset it was computed with. The next change after the
                // earlier one is 01:00 UTC, the end of the gap.
                if (found == 0) {
                    // Skipped by the clocks: due when the gap ends.
                    const QTimeZone::OffsetData change =
                        zone.nextTransition(QDateTime::fromMSecsSinceEpoch(wall - largest * SecondMs - 1, Qt::UTC));
                    if (!change.atUtc.isValid())
                        continue;
                    instants[0] = change.atUtc.toMSecsSinceEpoch();
                    found = 1;
                }
                // A repeated wall time is due at its first instant only,
                // unless the expression names every hour.
                const int usable = rule.anyHour ? found : 1;
                for (int k = 0; k < usable; ++k) {
                    // Several skipped wall times share the instant at the end of the gap. Taking
                    // strictly later instants makes them one due time when the caller passes the
                    // last result back as after.
                    if (instants[size_t(k)] > after && (!best || instants[size_t(k)] < *best))
                        best = instants[size_t(k)];
                }
            }
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

// Strictly later even on a multiple: with every at 60000, both 120000 and 150000 give 180000.
// every must not be zero, as it divides.
qint64 Relay::nextEveryTime(qint64 every, qint64 after)
{
    return (after / every + 1) * every;
}
