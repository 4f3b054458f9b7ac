// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TimeArgument.h"

#include <QRegularExpression>

namespace {

// Past this a span means nothing to a store (and would overflow).
constexpr qint64 MaxSpanSeconds = 100LL * 366 * 24 * 60 * 60;

qint64 secondsPerUnit(QChar unit)
{
    switch (unit.unicode()) {
    case u's':
        return 1;
    case u'm':
        return 60;
    case u'h':
        return 60 * 60;
    case u'd':
        return 24 * 60 * 60;
    case u'w':
        return 7 * 24 * 60 * 60;
    }
    return 0;
}

}  // namespace

std::optional<QDateTime> Relay::parseTimeArgument(const QString &text, const QDateTime &now)
{
    static const QRegularExpression span(QStringLiteral("^([0-9]{1,12})([smhdw])$"));
    const QRegularExpressionMatch match = span.match(text);
    if (match.hasMatch()) {
        const qint64 seconds = match.captured(1).toLongLong() * secondsPerUnit(match.captured(2).at(0));
        if (seconds > MaxSpanSeconds)
            return std::nullopt;
        return now.addSecs(-seconds);
    }
    // A date alone is the start of that day, local time.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10)
        return date.startOfDay();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}
