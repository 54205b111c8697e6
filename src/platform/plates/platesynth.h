#pragma once

#include "plates/layout.h"

#include <QImage>
#include <QPolygonF>
#include <QString>
#include <QStringList>

#include <random>

namespace plates {

// How a generated photo was taken.
struct Conditions
{
    double angle = 0;     // degrees, the plate's tilt in the picture
    double blur = 0;      // Gaussian sigma in pixels
    double glare = 0;     // 0..1, a bright patch over part of the plate
    bool night = false;   // dark, noisy, low contrast
    int plateWidth = 240; // pixels the plate spans in the photo
};

// Generated plate photos for training and measuring the reader: plates drawn to their standard
// geometry in the installed Chinese fonts, put into a scene, tilted, blurred, dazzled or darkened.
class PlateSynth
{
public:
    // The photos are drawn in `fonts` (those of them installed here).
    explicit PlateSynth(quint32 seed, const QStringList& fonts = measuringFonts());

    // A plate number that the layout allows, at random.
    QString randomText(Layout l);
    // Random conditions within the measured range (tilt up to 15°, blur, glare, night).
    Conditions randomConditions(double hardShare = 0.5);

    // The plate alone, `pxPerMm` pixels to the millimetre, in the given font. `jitter` (0..1) moves and
    // sizes each character a little off its standard frame, as plates are pressed.
    static QImage renderPlate(const QString& text, Layout l, const QString& fontFamily, double pxPerMm = 1.0,
                              double jitter = 0, quint32 jitterSeed = 0);
    // A 640 × 480 photo of a vehicle's front with the plate in it; `corners` receives the plate's
    // corners in the photo (top-left, top-right, bottom-right, bottom-left), `font` its font.
    QImage photo(const QString& text, Layout l, const Conditions& c, QPolygonF* corners = nullptr,
                 QString* font = nullptr);

    // The Chinese fonts of the measuring photos and of the training photos (those installed here):
    // the measuring set holds one the classifier never saw in training (WenQuanYi Zen Hei), the
    // training set two the measurement never uses.
    static QStringList measuringFonts();
    static QStringList trainingFonts();

private:
    double uniform(double a, double b);
    int pick(int n);

    std::mt19937 m_rng;
    QStringList m_fonts;
};

} // namespace plates
