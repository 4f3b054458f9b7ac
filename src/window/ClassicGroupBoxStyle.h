// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

namespace Window {

// The layout puts controls 8 pixels below a group box's top edge, as for a
// group box whose title sits on its frame line, 8 pixels in. Styles that put
// the title above the frame (Fusion) would run that line through the
// controls; this style, set on the group boxes alone, draws them the classic
// way over whatever the application's style is.
class ClassicGroupBoxStyle final : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClassicGroupBoxStyle)

public:
    // Title indent and the space either side of its text, in pixels.
    static constexpr int TitleIndent = 8;
    static constexpr int TitlePadding = 2;

    // Over a fresh instance of the application's current style.
    explicit ClassicGroupBoxStyle(QObject *parent = nullptr);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
};

}  // namespace Window
