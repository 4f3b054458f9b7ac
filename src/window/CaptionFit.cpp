// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CaptionFit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace Window {

namespace {

// Some styles' push button contents reach the frame; text that touches it
// reads as cut off.
constexpr int ButtonTextMargin = 2;

int textWidth(const QWidget *widget, const QString &text)
{
    return widget->fontMetrics().horizontalAdvance(text);
}

// The style options are filled the way the widgets fill them to paint.
QStyleOptionButton buttonOption(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // A style may reserve room for a default button's frame, which shrinks the contents rect, so
    // these flags have to match the painted button. A check box has neither and skips this.
    if (const auto *push = qobject_cast<const QPushButton *>(button)) {
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    return option;
}

// Negative when there is room to spare, like the other shortfall helpers; captionShortfall()
// clamps it. Text set as rich or Markdown goes by the size hint, since its raw string would count
// the markup as width.
int labelShortfall(const QLabel *label)
{
    const int needed = label->textFormat() == Qt::PlainText || label->textFormat() == Qt::AutoText
        ? textWidth(label, label->text())
        : label->sizeHint().width();
    return needed - label->contentsRect().width();
}

// The margin counts on both sides: text 60 wide in contents of 58 lacks 60 + 4 - 58 = 6 pixels.
int pushButtonShortfall(const QPushButton *button)
{
    const QStyleOptionButton option = buttonOption(button);
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return textWidth(button, button->text()) + 2 * ButtonTextMargin - contents.width();
}

int checkBoxShortfall(const QCheckBox *box)
{
    const QStyleOptionButton option = buttonOption(box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    // The style draws the text inside the contents rect, which also ends at the
    // widget's right edge.
    const int visible = std::min(contents.right(), box->width() - 1) - contents.left() + 1;
    return textWidth(box, box->text()) - visible;
}

int groupBoxShortfall(const QGroupBox *group)
{
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // The indicator takes room beside the title, so the style must know of it to place the label
    // rect.
    if (group->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    const int visible = std::min(label.right(), group->width() - 1) - label.left() + 1;
    return textWidth(group, group->title()) - visible;
}

}  // namespace

// The four types do not derive from one another, so the order of the casts is free. Any other
// widget, or null, matches none and gives 0.
int captionShortfall(const QWidget *widget)
{
    int shortfall = 0;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        shortfall = labelShortfall(label);
    else if (const auto *button = qobject_cast<const QPushButton *>(widget))
        shortfall = pushButtonShortfall(button);
    else if (const auto *box = qobject_cast<const QCheckBox *>(widget))
        shortfall = checkBoxShortfall(box);
    else if (const auto *group = qobject_cast<const QGroupBox *>(widget))
        shortfall = groupBoxShortfall(group);
    return std::max(shortfall, 0);
}

// One resize is enough as long as the style lets the caption's room grow pixel for pixel with the
// widget: 80 wide and lacking 6 becomes 86. It never narrows, so a second call changes nothing.
void fitCaption(QWidget *widget)
{
    if (const int shortfall = captionShortfall(widget); shortfall > 0)
        widget->resize(widget->width() + shortfall, widget->height());
}

}  // namespace Window
