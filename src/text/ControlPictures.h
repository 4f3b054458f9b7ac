// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text from the server is shown as it is, but a control character could
// break a line apart, vanish, or (on a terminal) start an escape sequence.
// C0 control characters other than TAB, and DEL, become their Unicode control
// pictures (NUL -> U+2400, ESC -> U+241B, DEL -> U+2421), so they stay visible
// and harmless wherever the text is shown.
namespace Text {

QString visibleControls(QString text);

}  // namespace Text
