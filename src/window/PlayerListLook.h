#pragma once

#include <QList>
#include <QStyledItemDelegate>

class QHeaderView;

// The player list marks only the name cell of the selected row, and only
// while the list has the focus, so a selection left behind is not mistaken
// for the row a command will act on after the operator has moved elsewhere.
class CaptionCellDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(CaptionCellDelegate)

public:
    explicit CaptionCellDelegate(QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Keeps each column at least as wide as its entry in minimums (0: no minimum)
// when the operator drags a header border.
void keepMinimumWidths(QHeaderView *header, const QList<int> &minimums);
