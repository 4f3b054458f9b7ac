// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/ControlPictures.h"

#include <QString>

namespace Window {

// What the server or the operator sends is shown as it is, but a few
// characters would break the one-line-per-line look of the console and the
// labels: they are turned into something visible here (server text by
// Text::visibleControls()).

struct FlatLine
{
    QString text;
    int cursor = 0;
};

// A single-line field must never hold a line break: each CR LF, CR, LF, VT,
// FF, NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR becomes one space (the field
// draws them as spaces anyway, so what the operator sees is what is sent).
// cursor is a position in text and comes back mapped into the result, so the
// text cursor stays where the operator had it.
FlatLine flattenLineBreaks(const QString &text, int cursor);

}  // namespace Window
