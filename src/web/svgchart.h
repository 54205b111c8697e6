#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace web {

// A bar chart drawn as SVG for the 统计 page: a title that states the range, a value axis with round
// steps and its unit, one labelled bar per item. Texts are escaped; the picture scales to its box.
struct ChartItem
{
    QString label;
    double value = 0;
};

QByteArray barChart(const QString& title, const QString& unit, const QList<ChartItem>& items);

// A value axis step of 1, 2 or 5 times a power of ten, so that about `ticks` steps reach `max`.
double niceStep(double max, int ticks);

} // namespace web
