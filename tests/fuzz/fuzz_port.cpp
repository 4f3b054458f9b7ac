// SPDX-License-Identifier: GPL-3.0-or-later
// The port conversion agrees with a second, plainly written reading of its
// rules on any text.
#include "admin/PortText.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// Decodes the text with one regular expression and plain arithmetic, giving nothing for text
// outside the form or the qint32 range. The entry point compares this with Admin::textToInt, then
// requires Admin::parsePort to accept exactly the values 1 to 65535.
std::optional<qint32> reference(const QString &text)
{
    // \z, unlike $, refuses a newline after the last digit. "0x1F" fails the decimal branch at the
    // x and falls back to the hex one.
    static const QRegularExpression form(
        QStringLiteral("^ *([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9a-fA-F]{1,8}))\\z"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool negative = m.captured(1) == QStringLiteral("-");
    if (m.capturedLength(2) > 0) {
        QString digits = m.captured(2);
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        // Checked after the leading zeros are gone, so "00000000042" is still 42, and toLongLong
        // below cannot overflow.
        if (digits.size() > 10)
            return std::nullopt;
        const qint64 value = (negative ? -1 : 1) * digits.toLongLong();
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return qint32(value);
    }
    const quint32 bits = m.captured(3).toUInt(nullptr, 16);
    // Hex digits are a bit pattern, so "$FFFFFFFF" is -1; negating while unsigned avoids signed
    // overflow.
    return qint32(negative ? 0u - bits : bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint32> value = Admin::textToInt(text);
    if (value != reference(text))
        std::abort();

    const Admin::PortParse port = Admin::parsePort(text);
    const bool usable = value && *value >= 1 && *value <= 65535;
    if (port.port.has_value() != usable || port.error.isEmpty() != usable)
        std::abort();
    if (usable && *port.port != *value)
        std::abort();
    return 0;
}
