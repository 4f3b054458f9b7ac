// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/ControlPictures.h"

#include <algorithm>

namespace {

constexpr char16_t ControlPictures = 0x2400;  // U+2400 SYMBOL FOR NULL, then one per C0 code
constexpr char16_t DeletePicture = 0x2421;    // U+2421 SYMBOL FOR DELETE
constexpr char16_t Delete = 0x7F;
constexpr char16_t FirstC1 = 0x80;
constexpr char16_t LastC1 = 0x9F;
constexpr char16_t OpenC1 = 0x27E8;   // U+27E8 MATHEMATICAL LEFT ANGLE BRACKET
constexpr char16_t CloseC1 = 0x27E9;  // U+27E9 MATHEMATICAL RIGHT ANGLE BRACKET
constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

bool isControl(char16_t u)
{
    return (u < 0x20 && u != u'\t') || u == Delete || (u >= FirstC1 && u <= LastC1);
}

}  // namespace

QString Text::visibleControls(const QString &text)
{
    // Most lines hold no control at all: those are shared, not copied.
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); });
    if (first == text.cend())
        return text;

    QString out = text.first(first - text.cbegin());
    out.reserve(text.size());
    for (const QChar c : QStringView(text).sliced(first - text.cbegin())) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t') {
            out.append(QChar(char16_t(ControlPictures + u)));
        } else if (u == Delete) {
            out.append(QChar(DeletePicture));
        } else if (u >= FirstC1 && u <= LastC1) {
            const char16_t stand[] = {OpenC1, HexDigits[u >> 4], HexDigits[u & 0xF], CloseC1};
            out.append(QStringView(stand, 4));
        } else {
            out.append(c);
        }
    }
    return out;
}
