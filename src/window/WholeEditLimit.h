// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLineEdit;

namespace Window {

// Caps a one-line field's length without ever cutting what the operator
// types, pastes or drops: an edit that would make the text longer than
// maximum is refused whole and the field keeps what it had, undo history
// included. The field's inputRejected() tells of each refusal.
//
// QLineEdit's own maxLength would keep the part that fits, without a word.
void refuseOverlongEdits(QLineEdit *edit, int maximum);

}  // namespace Window
