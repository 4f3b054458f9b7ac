// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/PortText.h"

#include <limits>

namespace {

// Turns the text of a port field into a number, or into an error message that names the text.
// textToInt() settles the syntax and the 32-bit range, and parsePort() then checks the port range,
// so "abc" and "70000" get different messages. Nothing is shared between calls, and failure is
// reported through the return value.
constexpr int MaxHexDigits = 8;  // one 32-bit value
constexpr int MinPort = 1;
constexpr int MaxPort = 65535;

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// QChar::isDigit() would also take Arabic-Indic or fullwidth digits.
int decimalValue(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : -1;
}

bool startsWithAt(const QString &text, qsizetype at, QLatin1String prefix)
{
    // mid() past the last character gives an empty view, which matches no prefix, so callers need
    // not check at first.
    return QStringView(text).mid(at).startsWith(prefix);
}

}  // namespace

std::optional<qint32> Admin::textToInt(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text[at] == u' ')
        ++at;

    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }

    // Stays -1 for decimal text. Without the prefix test, "0x1F" would go to the decimal loop and
    // fail at the x.
    qsizetype hexAt = -1;
    if (startsWithAt(text, at, QLatin1String("0x")) || startsWithAt(text, at, QLatin1String("0X")))
        hexAt = at + 2;
    else if (at < text.size() && (text[at] == u'$' || text[at] == u'x' || text[at] == u'X'))
        hexAt = at + 1;

    if (hexAt >= 0) {
        // Leading zeros count as digits, so "$000000001" is refused although its value is 1. In
        // return, the shifts below never lose a bit.
        const qsizetype digits = text.size() - hexAt;
        if (digits < 1 || digits > MaxHexDigits)
            return std::nullopt;
        quint32 bits = 0;
        for (qsizetype i = hexAt; i < text.size(); ++i) {
            const int v = hexValue(text[i]);
            if (v < 0)
                return std::nullopt;
            bits = bits << 4 | quint32(v);
        }
        // Eight digits fill all 32 bits, so $FFFFFFFF is -1 and a minus sign
        // wraps around rather than overflowing.
        if (negative)
            bits = 0u - bits;
        return static_cast<qint32>(bits);
    }

    // Empty text, blanks alone or a lone sign end here.
    if (at == text.size())
        return std::nullopt;
    // Accumulate the magnitude in 64 bits; the limit is one more below zero.
    const qint64 limit =
        negative ? -qint64(std::numeric_limits<qint32>::min()) : qint64(std::numeric_limits<qint32>::max());
    qint64 magnitude = 0;
    for (qsizetype i = at; i < text.size(); ++i) {
        const int v = decimalValue(text[i]);
        if (v < 0)
            return std::nullopt;
        magnitude = magnitude * 10 + v;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is. 2147483648 is refused, -2147483648 is accepted.
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -magnitude : magnitude);
}

Admin::PortParse Admin::parsePort(const QString &text)
{
    PortParse result;
    // Hex is welcome here: "$1F90" is port 8080. "$FFFFFFFF" reads as -1, so it gets the port
    // message and not the integer one.
    const std::optional<qint32> value = textToInt(text);
    if (!value)
        result.error = QStringLiteral("'%1' is not a valid integer value").arg(text);
    else if (*value < MinPort || *value > MaxPort)
        result.error = QStringLiteral("'%1' is not a valid port number, expected 1 to 65535").arg(text);
    else
        result.port = quint16(*value);
    return result;
}
