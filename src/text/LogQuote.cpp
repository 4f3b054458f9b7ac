// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/LogQuote.h"

#include "text/Cp1252.h"

// Escapes after decoding, so the tests look at characters: byte 0x0A becomes \x0a, a quote gains a
// backslash, and a backslash is doubled so that escapes stay unambiguous.
QString Text::logQuoted(const QByteArray &line)
{
    const QString text = Cp1252::toText(line);
    QString shown;
    shown.reserve(text.size() + 2);
    shown += u'"';
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == u'\\' || c == u'"')
            shown += QString(u'\\') + c;
        else
            shown += c;
    }
    shown += u'"';
    return shown;
}
