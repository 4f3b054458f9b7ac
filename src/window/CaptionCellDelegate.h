// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

namespace Window {

// The player list marks only the name cell of the selected row, and only
// while the list has the focus, so a selection left behind is not mistaken
// for the row a command will act on after the operator has moved elsewhere.
class CaptionCellDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptionCellDelegate)

public:
    explicit CaptionCellDelegate(QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

}  // namespace Window
