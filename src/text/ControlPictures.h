// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text from the server is shown as it is, but a control character could
// break a line apart, vanish, or (on a terminal) start an escape sequence.
// C0 control characters other than TAB, and DEL, become their Unicode control
// pictures (NUL -> U+2400, ESC -> U+241B, DEL -> U+2421). C1 control
// characters (U+0080..U+009F; from the server, the five bytes Windows-1252
// leaves undefined) have no pictures: each becomes its code in hex between
// mathematical angle brackets (U+009D -> "⟨9D⟩"), characters that no server
// byte decodes to, so the stand-in cannot be mistaken for text. Either way
// they stay visible and harmless wherever the text is shown.
namespace Text {

QString visibleControls(const QString &text);

}  // namespace Text
