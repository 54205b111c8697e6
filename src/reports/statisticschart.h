#pragma once

#include "store/passages.h"

#include <QChartView>
#include <QImage>
#include <QList>
#include <QVector>

class QAbstractSeries;
class QGraphicsEllipseItem;
class QGraphicsSimpleTextItem;

namespace reports {

// The chart of the statistics page: one series only, drawn as pie, bars, points or a line, with
// marks that show each group's label and value. The series keeps its data when its form changes,
// until it is detached.
class StatisticsChart : public QChartView
{
    Q_OBJECT
public:
    enum class Form { Pie, Bar, Point, Line };

    explicit StatisticsChart(QWidget* parent = nullptr);
    ~StatisticsChart() override;

    // The groups the series shows, in the order given.
    void setData(const QVector<store::StatisticsGroup>& groups);
    // The title: the chart's name in the title font, and below it, smaller, what it covers.
    void setTitle(const QString& name, const QString& covers);
    // The value axis' title (what the values count) of the forms that have axes.
    void setValueTitle(const QString& title);
    QString valueTitle() const;
    // The series lets go of its data: the chart shows nothing until the next setData().
    void detach();
    const QVector<store::StatisticsGroup>& data() const;

    // Replaces the series by one of the form, with the same data and settings. Bars are drawn with a
    // gradient, and they make the view orthogonal, which stays for the other forms.
    void setForm(Form form);
    Form form() const;
    QAbstractSeries* series() const;

    // The background gradient from blue (0, 128, 255) at the top to white.
    void setBackgroundGradient(bool on);
    bool backgroundGradient() const;
    // The depth effect: the series casts a shadow behind it, and the pie shows the side of its disc,
    // diagonally in the orthogonal view and straight down otherwise (there is no 3-D view to rotate).
    void setThreeD(bool on);
    bool threeD() const;
    bool orthogonal() const;

    // The chart drawn at its current size on white.
    QImage picture();
    // The family the title is drawn in: a KaiTi style where one is installed, else the station's
    // Chinese font.
    static QString titleFamily();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void addAxes(QAbstractSeries* series, double top);
    void placeMarks();
    void applyDepth();

    QVector<store::StatisticsGroup> m_groups;
    Form m_form = Form::Pie;
    QAbstractSeries* m_series = nullptr;
    QList<QGraphicsItem*> m_seriesItems;
    QList<QGraphicsItem*> m_axisItems;
    QList<QGraphicsSimpleTextItem*> m_marks;
    QGraphicsEllipseItem* m_pieSide = nullptr;
    bool m_gradient = true;
    bool m_threeD = true;
    bool m_orthogonal = false;
    QString m_valueTitle;
};

} // namespace reports
