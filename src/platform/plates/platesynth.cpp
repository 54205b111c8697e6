/*
 * Draws random plate numbers as flat plate pictures, then composes them into roadside-like scenes
 * whose tilt, blur, glare and darkness come from a set of conditions. A caller takes a text and
 * conditions from the generator, or sets its own, and passes both to photo(), which has
 * renderPlate() draw the plate and then places and degrades it. The text, conditions and scene
 * draws share one generator, so each call moves the sequence on and the order of calls affects
 * what comes next. renderPlate() stands apart: it is static and takes its own seed.
 */
#include "plates/platesynth.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <opencv2/imgproc.hpp>

namespace plates {

PlateSynth::PlateSynth(quint32 seed, const QStringList& fonts) : m_rng(seed), m_fonts(fonts)
{
    // photo() picks a family from this list, and a pick from an empty list has no valid range, so
    // at least one entry must remain.
    if (m_fonts.isEmpty())
        m_fonts << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

double PlateSynth::uniform(double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(m_rng);
}

// Gives an index from 0 to n - 1. The distribution includes both its ends, hence the n - 1, and n
// must be at least 1.
int PlateSynth::pick(int n)
{
    return std::uniform_int_distribution<int>(0, n - 1)(m_rng);
}

namespace {

// Keeps the order of the wanted names and matches them exactly. The result is never empty: with no
// match it holds the system's general font, so callers can pick from it without a check.
QStringList installed(const QStringList& wanted)
{
    QStringList found;
    const QStringList families = QFontDatabase::families();
    for (const QString& f : wanted) {
        if (families.contains(f))
            found << f;
    }
    if (found.isEmpty())
        found << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return found;
}

} // namespace

QStringList PlateSynth::measuringFonts()
{
    return installed({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UKai CN")});
}

QStringList PlateSynth::trainingFonts()
{
    return installed({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("AR PL UKai CN"), QStringLiteral("Droid Sans Fallback"),
                      QStringLiteral("WenQuanYi Micro Hei Mono")});
}

QString PlateSynth::randomText(Layout l)
{
    const QString pv = provinces(), le = letters(), di = digits(), alnum = letters() + digits();
    QString t;
    t += pv[pick(int(pv.size()))];
    t += le[pick(int(le.size()))];
    auto some = [&](int n, const QString& from) {
        for (int i = 0; i < n; ++i)
            t += from[pick(int(from.size()))];
    };
    switch (l) {
    case Layout::Blue:
    case Layout::Yellow:
    case Layout::YellowDouble:
        // Mostly digits, a letter or two among them, as issued.
        for (int i = 0; i < 5; ++i)
            t += (pick(4) == 0 ? le[pick(int(le.size()))] : di[pick(int(di.size()))]);
        break;
    case Layout::Coach:
        some(4, di);
        t += QStringLiteral("学");
        break;
    case Layout::White:
        some(4, di);
        t += QStringLiteral("警");
        break;
    case Layout::Black:
        // Replaces the random letter drawn above, since the second place of this layout is fixed.
        t[1] = QLatin1Char('Z');
        some(4, alnum.mid(0, 0) + di);
        t += (pick(2) ? QStringLiteral("港") : QStringLiteral("澳"));
        break;
    case Layout::Green:
        t += (pick(2) ? QLatin1Char('D') : QLatin1Char('F'));
        some(5, di);
        break;
    case Layout::GreenYellow:
        some(5, di);
        t += (pick(2) ? QLatin1Char('D') : QLatin1Char('F'));
        break;
    }
    return t;
}

Conditions PlateSynth::randomConditions(double hardShare)
{
    Conditions c;
    c.angle = uniform(-15, 15);
    c.plateWidth = int(uniform(170, 320));
    // A share of 0 makes no photo hard and 1 makes every one hard. Glare and night are drawn only
    // for hard photos: with the default 0.5, about 20% of photos get glare (0.5 × 0.4) and 17.5%
    // are dark (0.5 × 0.35).
    const bool hard = uniform(0, 1) < hardShare;
    c.blur = hard ? uniform(0.5, 2.0) : uniform(0, 0.6);
    c.glare = hard && uniform(0, 1) < 0.4 ? uniform(0.3, 0.7) : 0;
    c.night = hard && uniform(0, 1) < 0.35;
    return c;
}

QImage PlateSynth::renderPlate(const QString& text, Layout l, const QString& fontFamily, double pxPerMm,
                               double jitter, quint32 jitterSeed)
{
    const Geometry g = geometry(l);
    std::mt19937 rng(jitterSeed);
    // Offsets scale with the jitter, so at 0 each one vanishes and the characters fill their
    // frames exactly.
    auto off = [&rng, jitter](double range) {
        return jitter * std::uniform_real_distribution<double>(-range, range)(rng);
    };
    QImage img(int(g.width * pxPerMm + 0.5), int(g.height * pxPerMm + 0.5), QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all coordinates are millimetres, the unit of the layout's geometry.
    p.scale(pxPerMm, pxPerMm);
    const QRectF plate(0, 0, g.width, g.height);
    if (l == Layout::Green) {
        QLinearGradient grad(0, 0, 0, g.height);
        grad.setColorAt(0, QColor(185, 235, 195));
        grad.setColorAt(1, QColor(60, 185, 100));
        p.fillRect(plate, grad);
    } else if (l == Layout::GreenYellow) {
        p.fillRect(plate, QColor(70, 185, 100));
        // The yellow part ends 8 mm before the third frame, so it lies behind the first two
        // characters.
        p.fillRect(QRectF(0, 0, g.frames[2].left() - 8, g.height), QColor(240, 190, 20));
    } else {
        p.fillRect(plate, backgroundColour(l));
    }
    // The border line.
    const QColor border =
        (l == Layout::Blue || l == Layout::Black) ? QColor(240, 240, 240) : QColor(20, 20, 20);
    p.setPen(QPen(border, 2.0 + off(1.0)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plate.adjusted(4, 4, -4, -4), 6, 6);
    // Each character fills its frame, as the plate font's tall narrow characters do; pressed a
    // little off it.
    QFont font(fontFamily);
    // The size only sets the outline's resolution, as each character is stretched to its frame
    // below.
    font.setPixelSize(100);
    font.setBold(true);
    // Drawn once, so the whole row shifts together; each character adds its own smaller offset to
    // it.
    const double rowShift = off(3.0);
    for (int i = 0; i < text.size() && i < g.frames.size(); ++i) {
        QPainterPath path;
        path.addText(0, 0, font, text.mid(i, 1));
        const QRectF b = path.boundingRect();
        // A character without an outline, such as a space, would lead to a division by zero below.
        if (b.isEmpty())
            continue;
        QRectF frame = g.frames[i];
        frame =
            QRectF(frame.left() + rowShift + off(1.5), frame.top() + off(2.0),
                   frame.width() * (1.0 - std::abs(off(0.12))), frame.height() * (1.0 - std::abs(off(0.07))));
        // A digit 1 stays narrow, centred in its frame.
        double sx = frame.width() / b.width();
        const double sy = frame.height() / b.height();
        // An outline 10 wide and 70 high has a ratio of 0.14. In a frame of 45 × 90 it would be
        // stretched 4.5 times across; instead sy is 1.29 and sx 1.16, which draws it about 11.6
        // wide.
        if (b.width() / b.height() < 0.35)
            sx = sy * 0.9;
        QTransform t;
        // The steps apply to the outline in reverse order: its centre moves to the origin, it is
        // scaled there, then it moves to the frame's centre.
        t.translate(frame.center().x(), frame.center().y());
        t.scale(sx, sy);
        t.translate(-b.center().x(), -b.center().y());
        p.fillPath(t.map(path), textColour(l, i));
    }
    // The separator dot between the issuing office's letter and the number.
    if (characterCount(l) == 7) {
        p.setPen(Qt::NoPen);
        p.setBrush(textColour(l, 0));
        const QRectF a = g.frames[isDoubleRow(l) ? 0 : 1], b = g.frames[isDoubleRow(l) ? 1 : 2];
        const QPointF centre = isDoubleRow(l) ? QPointF((a.right() + b.left()) / 2, a.center().y())
                                              : QPointF((a.right() + b.left()) / 2, g.height / 2);
        p.drawEllipse(centre, 5, 5);
    }
    return img;
}

QImage PlateSynth::photo(const QString& text, Layout l, const Conditions& c, QPolygonF* corners,
                         QString* font)
{
    const QString family = m_fonts[pick(int(m_fonts.size()))];
    if (font)
        *font = family;
    const QImage plate = renderPlate(text, l, family, 2.0, 1.0, quint32(m_rng()));
    QImage scene(640, 480, QImage::Format_RGB32);
    QPainter p(&scene);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The vehicle's front: a body colour, a grille, the road.
    const QColor body = QColor::fromHsv(pick(360), pick(120) + 20, pick(180) + 60);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, QColor::fromHsv(pick(360), pick(40), 150 + pick(100)));
    sky.setColorAt(1, QColor(90 + pick(60), 90 + pick(60), 90 + pick(60)));
    p.fillRect(scene.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(uniform(0, 60), uniform(40, 120), uniform(520, 640), uniform(300, 420)), 30, 30);
    p.setBrush(body.darker(150 + pick(100)));
    p.drawRect(QRectF(uniform(100, 200), uniform(130, 180), uniform(220, 340), uniform(40, 70)));
    // Coloured blobs as distractions, drawn before the plate so that they can't cover it.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromHsv(pick(360), pick(255), pick(255)));
        p.drawEllipse(QPointF(uniform(0, 640), uniform(0, 480)), uniform(10, 40), uniform(10, 40));
    }
    // The plate, tilted, somewhere on the front.
    const double scale = double(c.plateWidth) / plate.width();
    // A level plate 320 pixels wide, the upper limit of the random conditions, still keeps 40
    // pixels to the left and right edges.
    const QPointF centre(uniform(200, 440), uniform(220, 380));
    p.save();
    p.translate(centre);
    p.rotate(c.angle);
    p.shear(uniform(-0.05, 0.05), 0);
    p.scale(scale, scale);
    // Must be read while the plate's transform is in force, before restore(). The rectangle is
    // centred on the origin like the picture drawn below, so the mapped corners match the drawn
    // ones.
    if (corners) {
        const double w = plate.width() / 2.0, h = plate.height() / 2.0;
        *corners = p.transform().map(QPolygonF({{-w, -h}, {w, -h}, {w, h}, {-w, h}}));
    }
    p.drawImage(QPointF(-plate.width() / 2.0, -plate.height() / 2.0), plate);
    p.restore();
    if (c.glare > 0) {
        QRadialGradient glare(centre + QPointF(uniform(-80, 80), uniform(-20, 20)), uniform(40, 90));
        glare.setColorAt(0, QColor(255, 255, 255, int(255 * c.glare)));
        glare.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(scene.rect(), glare);
    }
    p.end();

    // Blur, night and the camera's noise, on the pixels.
    QImage rgb = scene.convertToFormat(QImage::Format_RGB888);
    // Wraps the image's own pixels without copying, so what is written to m lands in rgb. The row
    // length is passed because QImage may pad its rows.
    cv::Mat m(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
    if (c.blur > 0.05)
        cv::GaussianBlur(m, m, cv::Size(0, 0), c.blur);
    // Work in floating point, so that the darkening and the negative half of the noise aren't cut
    // off at each step.
    cv::Mat f;
    m.convertTo(f, CV_32FC3);
    if (c.night) {
        // Compresses the contrast as well as the brightness: with a factor of 0.3 and an offset of
        // 5, a pixel of 200 becomes 65 and one of 50 becomes 20.
        f = f * uniform(0.25, 0.45) + cv::Scalar::all(uniform(0, 10));
    }
    cv::Mat noise(f.size(), f.type());
    cv::randn(noise, 0, c.night ? 9 : 3);
    f += noise;
    // Rounds and clamps to 0..255, so 259 becomes 255. Size and type match m, so its buffer is
    // reused and the result ends up in rgb.
    f.convertTo(m, CV_8UC3);
    return rgb.copy();
}

} // namespace plates
