/*
 * Fixed tables chosen by plate layout: name, character count, frame positions in millimetres and
 * colours, with the character sets beside them. Nothing holds state, so calls may come in any
 * order. geometry() follows characterCount(), and alphabet() joins the four sets into the class
 * order that the character model's weights rely on.
 */
#include "plates/layout.h"

namespace plates {

QList<Layout> allLayouts()
{
    return {Layout::Blue,  Layout::Yellow, Layout::Coach,      Layout::White,
            Layout::Black, Layout::Green,  Layout::GreenYellow};
}

QString layoutName(Layout l)
{
    switch (l) {
    case Layout::Blue:
        return QStringLiteral("蓝牌");
    case Layout::Yellow:
        return QStringLiteral("黄牌");
    case Layout::Coach:
        return QStringLiteral("教练");
    case Layout::White:
        return QStringLiteral("白牌");
    case Layout::Black:
        return QStringLiteral("黑牌");
    case Layout::Green:
        return QStringLiteral("绿牌");
    case Layout::GreenYellow:
        return QStringLiteral("黄绿牌");
    }
    return {};
}

int characterCount(Layout l)
{
    return (l == Layout::Green || l == Layout::GreenYellow) ? 8 : 7;
}

Geometry geometry(Layout l)
{
    // Each list has one left edge per character. With seven, the last frame ends at 379.5 + 45 =
    // 424.5, leaving 15.5 on the right as on the left.
    if (characterCount(l) == 8)
        return {480, 140, {15, 67, 159, 211, 263, 315, 367, 419}, 43, 25, 90};
    return {440, 140, {15.5, 72.5, 151.5, 208.5, 265.5, 322.5, 379.5}, 45, 25, 90};
}

QString provinces()
{
    return QStringLiteral("京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼");
}

QString letters()
{
    return QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ");
}

QString digits()
{
    return QStringLiteral("0123456789");
}

QString lastSpecials()
{
    return QStringLiteral("学警港澳");
}

QString alphabet()
{
    // A character's index here is its class number: 31 + 24 + 10 + 4 = 69 classes, with 学 at 65.
    // Reordering the sets keeps the count but pairs trained weights with the wrong characters.
    return provinces() + letters() + digits() + lastSpecials();
}

QColor backgroundColour(Layout l)
{
    switch (l) {
    case Layout::Blue:
        return QColor(12, 60, 190);
    case Layout::Yellow:
    case Layout::Coach:
        return QColor(240, 190, 20);
    case Layout::White:
        return QColor(240, 240, 236);
    case Layout::Black:
        return QColor(18, 18, 18);
    case Layout::Green:
        return QColor(90, 200, 120);
    case Layout::GreenYellow:
        return QColor(150, 205, 40);
    }
    return Qt::gray;
}

QColor textColour(Layout l, int position)
{
    switch (l) {
    case Layout::Blue:
    case Layout::Black:
        return QColor(245, 245, 245);
    case Layout::White:
        return position == 6 ? QColor(200, 20, 20) : QColor(15, 15, 15);
    default:
        return QColor(15, 15, 15);
    }
}

} // namespace plates
