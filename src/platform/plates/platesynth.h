#pragma once

#include "plates/layout.h"

#include <QImage>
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
    explicit PlateSynth(quint32 seed);

    // A plate number that the layout allows, at random.
    QString randomText(Layout l);
    // Random conditions within the measured range (tilt up to 15°, blur, glare, night).
    Conditions randomConditions(double hardShare = 0.5);

    // The plate alone, `pxPerMm` pixels to the millimetre, in the given font.
    static QImage renderPlate(const QString& text, Layout l, const QString& fontFamily, double pxPerMm = 1.0);
    // A 640 × 480 photo of a vehicle's front with the plate in it.
    QImage photo(const QString& text, Layout l, const Conditions& c);

    // The Chinese fonts the plates are drawn in (those of them installed here).
    static QStringList fonts();

private:
    double uniform(double a, double b);
    int pick(int n);

    std::mt19937 m_rng;
};

} // namespace plates
