// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CaptionCellDelegate.h"

#include <QWidget>

namespace Window {

CaptionCellDelegate::CaptionCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void CaptionCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A popup menu leaves the focus widget as it is, so the row the player
    // menu acts on stays marked while the menu is open.
    const bool focused = option->widget && option->widget->hasFocus();
    if (index.column() != 0 || !focused)
        option->state &= ~QStyle::State_Selected;
    if (index.column() != 0)
        option->state &= ~QStyle::State_HasFocus;
}

}  // namespace Window
