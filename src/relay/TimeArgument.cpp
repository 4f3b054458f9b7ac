// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TimeArgument.h"

#include "relay/Timing.h"

std::optional<QDateTime> Relay::parseTimeArgument(const QString &text, const QDateTime &now)
{
    if (const std::optional<qint64> span = parseDuration(text, ArgumentSpan))
        return now.addMSecs(-*span);
    // A date alone is the start of that day, local time.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10)
        return date.startOfDay();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}
