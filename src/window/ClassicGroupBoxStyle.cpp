// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ClassicGroupBoxStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace Window {

namespace {

// A thin rounded frame over a faintly darker fill, close to what the common
// desktop styles draw.
constexpr int FrameDarker = 130;  // QColor::darker factors
constexpr int FillDarker = 103;
constexpr qreal FrameRadius = 2.0;

// The title moves left, as far as the frame's corner, when a control placed
// close to the top would otherwise cover its end (a wider font than the
// layout was made for).
int titleIndent(const QWidget *group, int titleWidth, int titleHeight)
{
    int indent = ClassicGroupBoxStyle::TitleIndent;
    if (!group)
        return indent;
    const auto children = group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children) {
        const QRect place = child->geometry();
        if (child->isHidden() || place.top() >= titleHeight || place.left() < indent)
            continue;
        indent = std::min(indent, place.left() - titleWidth);
    }
    return std::max(indent, 0);
}

}  // namespace

ClassicGroupBoxStyle::ClassicGroupBoxStyle(QObject *parent)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
    setParent(parent);
}

QRect ClassicGroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                           SubControl subControl, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || box->text.isEmpty())
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const int titleHeight = box->fontMetrics.height();
    switch (subControl) {
    case SC_GroupBoxFrame:
        return box->rect.adjusted(0, titleHeight / 2, 0, 0);
    case SC_GroupBoxLabel: {
        const int width = box->fontMetrics.horizontalAdvance(box->text) + 2 * TitlePadding;
        const int indent = titleIndent(widget, width, titleHeight);
        return visualRect(box->direction, box->rect,
                          QRect(box->rect.left() + indent, box->rect.top(), width, titleHeight));
    }
    case SC_GroupBoxContents:
        return box->rect.adjusted(1, titleHeight, -1, -1);
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void ClassicGroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                              QPainter *painter, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || box->text.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }

    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    if (box->subControls & SC_GroupBoxFrame) {
        // Drawn here rather than by the base style, which may put its own
        // title space above the frame.
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        const QColor window = box->palette.color(QPalette::Window);
        painter->save();
        painter->setClipRegion(QRegion(box->rect).subtracted(label));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(window.darker(FrameDarker));
        painter->setBrush(window.darker(FillDarker));
        painter->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), FrameRadius, FrameRadius);
        painter->restore();
    }
    if (box->subControls & SC_GroupBoxLabel) {
        drawItemText(painter, label, Qt::AlignCenter | Qt::TextHideMnemonic, box->palette, box->state & State_Enabled,
                     box->text, QPalette::WindowText);
    }
}

}  // namespace Window
