// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/AccessibleNames.h"

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace Window {

// Labels come after groups, so a group box that is some label's buddy ends up with the label's
// text. Names are copies: a caption changed later needs another call.
void nameAfterCaptions(QWidget *window)
{
    const auto groups = window->findChildren<QGroupBox *>();
    for (QGroupBox *group : groups)
        group->setAccessibleName(group->title());
    const auto labels = window->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        if (QWidget *labelled = label->buddy())
            labelled->setAccessibleName(label->text());
    }
}

}  // namespace Window
