/*
 * Builds the SVG text from back to front: background, headings, grid with axis labels, then the
 * bars, as later shapes cover earlier ones. niceStep() sets the spacing of the grid, and the top
 * of the axis is rounded up to a whole step so that the highest bar fits. Coordinates lie in a
 * fixed 720 by 360 box, which the viewBox lets the page scale.
 */
#include "web/svgchart.h"

#include <QLocale>
#include <cmath>

namespace web {

namespace {

QString escaped(const QString& s)
{
    return s.toHtmlEscaped();
}

QString num(double v)
{
    return QString::number(v, 'f', 1);
}

QString axisLabel(double v)
{
    // Grid values come from repeated addition and can be off in the last bits, so a near-integer
    // is written as one. Others get six significant digits: 0.2 added three times still reads 0.6.
    if (std::abs(v - std::round(v)) < 1e-9)
        return QString::number(qint64(std::round(v)));
    return QString::number(v, 'g', 6);
}

} // namespace

double niceStep(double max, int ticks)
{
    // Written as a negation so that NaN, too, falls back to a step of 1.
    if (!(max > 0) || ticks < 1)
        return 1;
    const double raw = max / ticks;
    // The power of ten at or below the raw step. For max 620 and 5 ticks, raw is 124 and power
    // 100; 1 x 100 is too small, so the step is 200.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * power)
            return m * power;
    }
    return 10 * power;
}

QByteArray barChart(const QString& title, const QString& unit, const QList<ChartItem>& items)
{
    const int width = 720, height = 360;
    const int left = 70, right = 16, top = 48, bottom = 80;
    const double plotW = width - left - right, plotH = height - top - bottom;
    double max = 0;
    for (const ChartItem& it : items)
        max = std::max(max, it.value);
    const double step = niceStep(max, 5);
    // With max 620 and step 200 the axis ends at 800. Without positive values it ends at 5, so the
    // divisions by axisMax below stay defined.
    const double axisMax = max > 0 ? std::ceil(max / step) * step : step * 5;

    QString svg;
    svg += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" role=\"img\" "
                          "font-family=\"WenQuanYi Micro Hei, sans-serif\" font-size=\"13\">")
               .arg(width)
               .arg(height);
    svg += QStringLiteral("<title>%1</title>").arg(escaped(title));
    svg += QStringLiteral("<rect width=\"%1\" height=\"%2\" fill=\"#fff\"/>").arg(width).arg(height);
    // The title is filled in last, so a percent sign in it cannot be taken for a place marker.
    svg +=
        QStringLiteral(
            "<text x=\"%1\" y=\"24\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">%2</text>")
            .arg(width / 2)
            .arg(escaped(title));
    svg += QStringLiteral("<text x=\"8\" y=\"%1\" font-size=\"12\" fill=\"#555\">%2</text>")
               .arg(top - 8)
               .arg(escaped(unit));
    // The value axis: grid lines and labels at each step.
    for (double v = 0; v <= axisMax + step / 2; v += step) {
        // SVG counts y downwards, so value 0 lies at top + plotH and axisMax at top. The half step
        // in the loop's limit keeps the last line despite rounding.
        const double y = top + plotH - v / axisMax * plotH;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ddd\"/>")
                   .arg(left)
                   .arg(num(y))
                   .arg(width - right);
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" fill=\"#333\">%3</text>")
                   .arg(left - 6)
                   .arg(num(y + 4))
                   .arg(escaped(axisLabel(v)));
    }
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#333\"/>")
               .arg(left)
               .arg(top)
               .arg(top + plotH);
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#333\"/>")
               .arg(left)
               .arg(top + plotH)
               .arg(width - right);
    if (items.isEmpty()) {
        svg += QStringLiteral(
                   "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" fill=\"#777\">这段时间没有数据</text>")
                   .arg(width / 2)
                   .arg(top + plotH / 2);
    }
    const double slot = items.isEmpty() ? plotW : plotW / items.size();
    const double bar = std::max(2.0, slot * 0.7);
    // Labels turn when they would not fit side by side; with many bars only every n-th is written.
    const bool turn = slot < 56;
    // A label needs about 18 units. 30 bars have slots of 634 / 30 = 21.1, so each is labelled; 60
    // bars have 10.6, so every second one is.
    const int every = std::max(1, int(std::ceil(18.0 / slot)));
    for (int i = 0; i < items.size(); ++i) {
        const ChartItem& it = items.at(i);
        const double h = it.value / axisMax * plotH;
        const double x = left + i * slot + (slot - bar) / 2;
        // The label and value go in through one two-argument arg(), so a place marker inside a
        // label is not filled in with the value.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                              "fill=\"#2f6fb3\"><title>%5：%6</title></rect>")
                   .arg(num(x))
                   .arg(num(top + plotH - h))
                   .arg(num(bar))
                   .arg(num(h))
                   .arg(escaped(it.label), escaped(axisLabel(it.value)));
        if (i % every != 0)
            continue;
        const double cx = left + i * slot + slot / 2, cy = top + plotH + 16;
        if (turn) {
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"11\" "
                                  "transform=\"rotate(-45 %1 %2)\">%3</text>")
                       .arg(num(cx))
                       .arg(num(cy))
                       .arg(escaped(it.label));
        } else {
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                       .arg(num(cx))
                       .arg(num(cy))
                       .arg(escaped(it.label));
        }
    }
    svg += QStringLiteral("</svg>");
    return svg.toUtf8();
}

} // namespace web
