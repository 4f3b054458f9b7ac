// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ColumnMinimumWidths.h"

#include <QHeaderView>

namespace Window {

void keepMinimumWidths(QHeaderView *header, const QList<int> &minimums)
{
    QObject::connect(header, &QHeaderView::sectionResized, header, [header, minimums](int section, int, int newSize) {
        // resizeSection() emits sectionResized again, but the width then meets the minimum, so the
        // nested call changes nothing. Columns beyond the list have no minimum.
        if (section < minimums.size() && newSize < minimums.at(section))
            header->resizeSection(section, minimums.at(section));
    });
}

}  // namespace Window
