// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

class QHeaderView;

namespace Window {

// Keeps each column at least as wide as its entry in minimums (0: no minimum)
// when the operator drags a header border.
void keepMinimumWidths(QHeaderView *header, const QList<int> &minimums);

}  // namespace Window
