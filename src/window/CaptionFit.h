// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace Window {

// The layout is fixed in pixels, but the font is whatever the machine has in
// place of the design font, and it may be wider. These make sure no caption is
// cut off: labels, push buttons, check boxes and group box titles.

// How many pixels the widget lacks to show its caption whole at its current
// size (0 when it fits, and for widgets without a caption).
int captionShortfall(const QWidget *widget);

// Widens the widget to the right, keeping its position, until its caption fits.
void fitCaption(QWidget *widget);

}  // namespace Window
