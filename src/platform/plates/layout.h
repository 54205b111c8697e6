#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace plates {

// The plate layouts of the mainland, told apart by their colours (and the large vehicles' plate
// by its two rows).
enum class Layout {
    Blue,         // small vehicles: white on blue, 7 characters
    Yellow,       // large vehicles: black on yellow
    Coach,        // driving school: black on yellow, ending in 学
    White,        // police: black on white, ending in a red 警
    Black,        // Hong Kong and Macao vehicles: white on black, ending in 港 or 澳
    Green,        // small new-energy vehicles: black on a green gradient, 8 characters
    GreenYellow,  // large new-energy vehicles: black on yellow and green, 8 characters
    YellowDouble, // large vehicles' rear plate: black on yellow, province and letter above, five below
};

QList<Layout> allLayouts();
QString layoutName(Layout l);
int characterCount(Layout l);

// Geometry of a plate in millimetres (as the plate standard draws it): the plate's size and each
// character's frame, in reading order.
struct Geometry
{
    double width;
    double height;
    QList<QRectF> frames;
    // The row that holds the most characters (the lower one of a double-row plate): its first and
    // last character's index.
    int rowFirst;
    int rowLast;
};
Geometry geometry(Layout l);
bool isDoubleRow(Layout l);

// The characters a plate's place may hold.
QString provinces();    // 京津沪渝冀…
QString letters();      // A–Z without I and O
QString digits();       // 0–9
QString lastSpecials(); // 学警港澳
// Every character class the reader knows, in model order.
QString alphabet();

QColor backgroundColour(Layout l);
QColor textColour(Layout l, int position);

} // namespace plates
