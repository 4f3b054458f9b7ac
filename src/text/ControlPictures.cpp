// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/ControlPictures.h"

namespace {

constexpr char16_t ControlPictures = 0x2400;  // U+2400 SYMBOL FOR NULL, then one per C0 code
constexpr char16_t DeletePicture = 0x2421;    // U+2421 SYMBOL FOR DELETE
constexpr char16_t Delete = 0x7F;

}  // namespace

QString Text::visibleControls(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t')
            c = QChar(char16_t(ControlPictures + u));
        else if (u == Delete)
            c = QChar(DeletePicture);
    }
    return text;
}
