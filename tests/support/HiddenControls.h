// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/RefreshBlock.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace TestSupport {

// Checks that server text, as shown, holds nothing that acts instead of
// showing: a C0 or C1 control (a terminal reads ESC, CSI, OSC ... as
// commands; the window hides them), a format character (bidi overrides,
// zero-width characters), a line or paragraph separator, or half a surrogate
// pair. TAB is allowed, as the window shows it as white space; so is the soft
// hyphen (Windows-1252's 0xAD), a printable character of the table that can
// neither drive a terminal nor reorder text.

// "U+009D at 3" for the first such character in text, or an empty string.
QString hiddenControl(QStringView text);

// The same for UTF-8 output, as a terminal receives it: the line feeds that
// end its lines are allowed, and bytes that are not UTF-8 are reported too.
QString hiddenControlInUtf8(const QByteArray &output);

// Every byte but LF (which ends a line on the wire) once, in byte order, as
// one server line: no byte is left untried.
QByteArray everyByteLine();

// A status block whose 32 players' names (eight bytes each, on all teams)
// hold those bytes between them, and whose map holds the five bytes
// Windows-1252 leaves undefined with a few C0 controls.
TRefreshBlock everyByteBlock();

}  // namespace TestSupport
