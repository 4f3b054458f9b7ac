// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the relay's time texts: spans ("1h30m"), daily times
// ("04:00") and cron expressions. Any text is read without harm; what reads
// as a span is within its bounds and says itself again; what reads as a
// rule names a next instant that is later than the start, in the two time
// zones where that is hardest (none, and one with daylight saving).

#include "relay/Timing.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 YearMs = 366LL * 24 * 60 * 60 * 1000;
constexpr qint64 Start = 1'700'000'000'000;  // November 2023

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_relay_times: %s\n", what);
        std::abort();
    }
}

void checkRule(const Relay::CronRule &rule)
{
    for (const QTimeZone &zone : {QTimeZone::utc(), QTimeZone("Europe/Berlin")}) {
        const std::optional<qint64> next = Relay::nextCronTime(rule, Start, zone);
        check(!next || *next > Start, "a rule's next instant is not after the start");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<qint64> span = Relay::parseDuration(text)) {
        check(*span > 0 && *span <= YearMs, "a span outside its bounds");
        check(!Relay::durationText(*span).isEmpty(), "a span without words");
        check(Relay::nextEveryTime(*span, Start) > Start, "the next span's end is not after the start");
    }
    // The grammar's other readers stay inside their own bounds too.
    for (const Relay::DurationRules *rules : {&Relay::RateWindow, &Relay::ArgumentSpan}) {
        if (const std::optional<qint64> span = Relay::parseDuration(text, *rules))
            check(*span >= rules->minMs && *span <= rules->maxMs, "a span outside its rules' bounds");
    }
    if (const std::optional<Relay::CronRule> daily = Relay::parseDailyTime(text))
        checkRule(*daily);
    QString error;
    const std::optional<Relay::CronRule> rule = Relay::parseCron(text, &error);
    check(rule.has_value() == error.isEmpty(), "a cron verdict and its error disagree");
    if (rule)
        checkRule(*rule);
    return 0;
}
