// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace Window {

// A screen reader names a control after the label that has it as its buddy,
// and otherwise after the group box it sits in: a group inside a group, or a
// list in a group, would be named after the outer group. This names every
// group box after its own title and every labelled control after its label,
// as the operator sees them.
void nameAfterCaptions(QWidget *window);

}  // namespace Window
