// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ScreenText.h"

namespace Window {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString flatten(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isLineBreak(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.append(u' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace

FlatLine flattenLineBreaks(const QString &text, int cursor)
{
    const int at = qBound(0, cursor, int(text.size()));
    // Mapping the part before the cursor on its own puts a cursor that stood
    // between the CR and the LF of a pair just after the pair's space.
    return {flatten(text), int(flatten(QStringView(text).left(at)).size())};
}

}  // namespace Window
