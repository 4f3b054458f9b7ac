// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace Admin {

// The port field's text to a number: leading blanks, an optional sign, then
// decimal digits or up to eight hex digits after "$", "x", "X", "0x" or "0X".
// Anything else (a trailing blank too) or a decimal outside qint32 is not a number.
std::optional<qint32> textToInt(const QString &text);

struct PortParse
{
    std::optional<quint16> port;  // set when the text is a usable port (1 to 65535)
    QString error;                // otherwise the message for the error box
};

// "'%s' is not a valid integer value" for text that is no number; numbers
// outside 1..65535 get a message of their own naming the text.
PortParse parsePort(const QString &text);

}  // namespace Admin
