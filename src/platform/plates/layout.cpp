/*
 * Fixes what each plate layout looks like: its name, size, character frames, colours and permitted
 * characters. The results are worked out from the Layout value on each call, with no state kept.
 * The plate reader straightens photos onto the frames of geometry() and numbers its classes by
 * their place in alphabet(), so a change to either reaches into cutting and recognition.
 */
#include "plates/layout.h"

namespace plates {

QList<Layout> allLayouts()
{
    return {Layout::Blue,  Layout::Yellow, Layout::Coach,       Layout::White,
            Layout::Black, Layout::Green,  Layout::GreenYellow, Layout::YellowDouble};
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
    case Layout::YellowDouble:
        return QStringLiteral("双层黄牌");
    }
    return {};
}

int characterCount(Layout l)
{
    return (l == Layout::Green || l == Layout::GreenYellow) ? 8 : 7;
}

bool isDoubleRow(Layout l)
{
    return l == Layout::YellowDouble;
}

Geometry geometry(Layout l)
{
    // Each branch below must set the size and rowFirst and fill the frames, because rowLast is
    // derived from their number.
    Geometry g;
    auto row = [&g](std::initializer_list<double> lefts, double w, double top, double h) {
        for (double x : lefts)
            g.frames << QRectF(x, top, w, h);
    };
    if (isDoubleRow(l)) {
        g.width = 440;
        g.height = 220;
        row({110, 250}, 80, 15, 60);
        row({27.5, 107.5, 187.5, 267.5, 347.5}, 65, 90, 110);
        g.rowFirst = 2;
    } else if (characterCount(l) == 8) {
        g.width = 480;
        g.height = 140;
        row({15, 67, 159, 211, 263, 315, 367, 419}, 43, 25, 90);
        g.rowFirst = 0;
    } else {
        g.width = 440;
        g.height = 140;
        // Frames are 57 mm apart, 45 of character and 12 of gap, except after the second, where
        // the gap is 34: 72.5 + 45 = 117.5, then 151.5. Both margins are 15.5.
        row({15.5, 72.5, 151.5, 208.5, 265.5, 322.5, 379.5}, 45, 25, 90);
        g.rowFirst = 0;
    }
    g.rowLast = int(g.frames.size()) - 1;
    return g;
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
    // 31 provinces, 24 letters, 10 digits and 4 specials give 69 classes, with A at 31 and 0 at
    // 55. A trained model depends on this order: moving a character gives its weights to another.
    return provinces() + letters() + digits() + lastSpecials();
}

QColor backgroundColour(Layout l)
{
    switch (l) {
    case Layout::Blue:
        return QColor(12, 60, 190);
    case Layout::Yellow:
    case Layout::Coach:
    case Layout::YellowDouble:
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
