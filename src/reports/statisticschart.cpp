/*
 * Draws labelled values as one chart series in one of four forms, with a text mark over each bar
 * or point and labels on the slices of a pie. Data, form and settings live in members, so
 * rebuild() can discard the series, axes and marks and make them anew. Changes of data, form or
 * value title go through rebuild(), which ends with applyDepth() and placeMarks(). Switching the
 * depth effect only reapplies effects, and a resize or a new plot area only moves the marks and
 * the pie's side.
 */
#include "reports/statisticschart.h"

#include "core/localformat.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsEllipseItem>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QLineSeries>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>

namespace reports {

namespace {

const QColor kSeriesColour(255, 0, 0);
const QColor kSliceColours[] = {QColor(255, 0, 0),   QColor(0, 160, 0),    QColor(255, 220, 0),
                                QColor(0, 0, 255),   QColor(255, 128, 0),  QColor(160, 0, 160),
                                QColor(0, 160, 160), QColor(128, 128, 0),  QColor(128, 0, 0),
                                QColor(0, 0, 128),   QColor(192, 192, 192)};
// The pie's diameter as a share of the shorter side of the plot area. placeMarks() uses it too, so
// that the side disc matches the pie.
constexpr double kPieSize = 0.7;

QString markText(const store::StatisticsGroup& g)
{
    return g.label + QLatin1Char(' ') + core::fmt::number(g.value);
}

QLinearGradient verticalGradient(const QColor& top, const QColor& bottom)
{
    // In bounding-box mode the coordinates run from 0 to 1 over whatever shape is filled, so one
    // gradient fits bars of each height as well as the background.
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

} // namespace

StatisticsChart::StatisticsChart(QWidget* parent) : QChartView(parent)
{
    setObjectName(QStringLiteral("YGChart1"));
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::NoRubberBand);
    QChart* c = chart();
    c->setTitle(QStringLiteral("车辆数据统计图"));
    QFont title(titleFamily());
    title.setBold(true);
    title.setPixelSize(24);
    c->setTitleFont(title);
    c->setTitleBrush(QColor(0, 0, 255));
    c->setBackgroundRoundness(0);
    c->setBackgroundPen(Qt::NoPen);
    c->setPlotAreaBackgroundVisible(false); // the back wall is transparent
    c->setMargins(QMargins(8, 5, 8, 8));
    c->layout()->setContentsMargins(0, 0, 0, 0); // no frame around the background
    c->setAnimationOptions(QChart::NoAnimation);
    c->legend()->setVisible(false); // the marks name every group
    // The chart can lay out its plot area after rebuild() has returned, so the marks must follow
    // each change of it.
    connect(c, &QChart::plotAreaChanged, this, [this] { placeMarks(); });
    setBackgroundGradient(true);
    // Even without groups this makes an empty pie series, so series() is not null once the chart
    // is constructed.
    rebuild();
}

StatisticsChart::~StatisticsChart() = default;

QString StatisticsChart::titleFamily()
{
    const QStringList installed = QFontDatabase::families();
    // The first installed name in this order wins. The names are UTF-8 literals, hence fromUtf8()
    // for the comparison and the result. The fallback below is returned without checking that it
    // is installed.
    for (const char* family : {"楷体_GB2312", "KaiTi_GB2312", "KaiTi", "楷体", "STKaiti", "AR PL UKai CN",
                               "AR PL UKai TW", "AR PL KaitiM GB"}) {
        if (installed.contains(QString::fromUtf8(family)))
            return QString::fromUtf8(family);
    }
    return QStringLiteral("WenQuanYi Micro Hei");
}

void StatisticsChart::setData(const QVector<store::StatisticsGroup>& groups)
{
    m_groups = groups;
    rebuild();
}

void StatisticsChart::setTitle(const QString& name, const QString& covers)
{
    if (covers.isEmpty()) {
        chart()->setTitle(name);
        return;
    }
    // Both texts are escaped because the title is read as HTML here. The arg() call binds to the
    // literal alone, so a "%1" inside the name is left untouched.
    chart()->setTitle(name.toHtmlEscaped() +
                      QStringLiteral("<br><span style=\"font-size:14px; font-weight:normal\">%1</span>")
                          .arg(covers.toHtmlEscaped()));
}

void StatisticsChart::setValueTitle(const QString& title)
{
    m_valueTitle = title;
    rebuild();
}

QString StatisticsChart::valueTitle() const
{
    return m_valueTitle;
}

void StatisticsChart::detach()
{
    // Form, titles and depth settings are kept; only the groups go, and the rebuilt series is
    // empty.
    m_groups.clear();
    rebuild();
}

const QVector<store::StatisticsGroup>& StatisticsChart::data() const
{
    return m_groups;
}

void StatisticsChart::setForm(Form form)
{
    m_form = form;
    // Set here and nowhere cleared: going from bars to a pie keeps the diagonal offsets.
    if (form == Form::Bar)
        m_orthogonal = true;
    rebuild();
}

StatisticsChart::Form StatisticsChart::form() const
{
    return m_form;
}

QAbstractSeries* StatisticsChart::series() const
{
    return m_series;
}

void StatisticsChart::setBackgroundGradient(bool on)
{
    m_gradient = on;
    chart()->setBackgroundBrush(on ? QBrush(verticalGradient(QColor(0, 128, 255), Qt::white))
                                   : QBrush(Qt::white));
}

bool StatisticsChart::backgroundGradient() const
{
    return m_gradient;
}

void StatisticsChart::setThreeD(bool on)
{
    m_threeD = on;
    // No rebuild is needed, as the depth lies only in the effects on the series' items and in the
    // visibility of the pie's side.
    applyDepth();
}

bool StatisticsChart::threeD() const
{
    return m_threeD;
}

bool StatisticsChart::orthogonal() const
{
    return m_orthogonal;
}

QImage StatisticsChart::picture()
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The call is qualified because QGraphicsView has a render() of its own that hides this one
    // and draws the scene instead of the widget. DrawChildren alone leaves out the widget's window
    // background, so the white fill stays beneath.
    QWidget::render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

void StatisticsChart::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    // Runs after the base class has resized the chart, since the marks are placed from the chart's
    // own mapping.
    placeMarks();
}

void StatisticsChart::rebuild()
{
    QChart* c = chart();
    // Marks and the pie's side are items made here, so they are deleted here. With them gone, a
    // placeMarks() set off while the series is being removed has nothing to move.
    qDeleteAll(m_marks);
    m_marks.clear();
    delete m_pieSide;
    m_pieSide = nullptr;
    // These lists only point at items that belong to the series and axes. They are emptied before
    // those are deleted, so applyDepth() cannot reach a dead item.
    m_seriesItems.clear();
    m_axisItems.clear();
    if (m_series) {
        // removeSeries() hands ownership back to the caller, so the series must be deleted here;
        // the same holds for the axes below.
        c->removeSeries(m_series);
        delete m_series;
        m_series = nullptr;
    }
    for (QAbstractAxis* axis : c->axes()) {
        c->removeAxis(axis);
        delete axis;
    }

    // Taken after the old series and axes are gone; whatever the chart gains from here on belongs
    // to the new ones.
    const QList<QGraphicsItem*> before = c->childItems();

    double top = 0;
    for (const store::StatisticsGroup& g : m_groups)
        top = std::max(top, g.value);
    // Leaves a fifth of headroom for the marks above the highest value: groups of 50 and 80 give
    // 96. With no group above zero it falls back to 1, so the value axis never gets an empty
    // range.
    top = top > 0 ? top * 1.2 : 1;
    const int n = int(m_groups.size());

    QAbstractSeries* s = nullptr;
    switch (m_form) {
    case Form::Pie: {
        auto* pie = new QPieSeries;
        pie->setPieSize(kPieSize);
        for (const store::StatisticsGroup& g : m_groups) {
            QPieSlice* slice = pie->append(markText(g), g.value);
            // The slice is already appended, so count() - 1 is its index. The eleven colours
            // repeat: the twelfth slice has index 11, and 11 % 11 gives the first colour again.
            slice->setColor(kSliceColours[(pie->count() - 1) % std::size(kSliceColours)]);
            slice->setBorderColor(Qt::white);
            slice->setLabelVisible(true);
            slice->setLabelPosition(QPieSlice::LabelOutside);
            slice->setLabelArmLengthFactor(0.1); // about 20 pixels at the page's size
        }
        s = pie;
        break;
    }
    case Form::Bar: {
        auto* bars = new QBarSeries;
        // One set holds all values, so the position of a value in it is also the index of its
        // category on the bottom axis.
        auto* set = new QBarSet(QString());
        set->setBrush(verticalGradient(kSeriesColour, QColor(255, 215, 215)));
        set->setPen(QPen(kSeriesColour.darker(130)));
        for (const store::StatisticsGroup& g : m_groups)
            set->append(g.value);
        bars->append(set);
        s = bars;
        // The series must be in the chart before addAxes() attaches axes to it.
        c->addSeries(s);
        addAxes(s, top);
        break;
    }
    case Form::Point:
    case Form::Line: {
        QXYSeries* xy = nullptr;
        if (m_form == Form::Point) {
            auto* points = new QScatterSeries;
            points->setMarkerSize(12);
            points->setBorderColor(kSeriesColour.darker(130));
            xy = points;
        } else {
            auto* line = new QLineSeries;
            line->setPen(QPen(kSeriesColour, 2));
            line->setPointsVisible(true);
            xy = line;
        }
        xy->setColor(kSeriesColour);
        // The group's index serves as x, which is where the category axis centres the label of
        // that index.
        for (int i = 0; i < n; ++i)
            xy->append(i, m_groups[i].value);
        s = xy;
        c->addSeries(s);
        addAxes(s, top);
        break;
    }
    }

    if (m_form == Form::Pie) {
        m_pieSide = new QGraphicsEllipseItem(c);
        m_pieSide->setBrush(QColor(0, 0, 0, 90));
        m_pieSide->setPen(Qt::NoPen);
        c->addSeries(s);
        // Puts the side disc one level below its default, so that the slices cover it except where
        // it is shifted out from under them.
        m_pieSide->setZValue(m_pieSide->zValue() - 1);
    }
    // Assigned only once the series and its axes are in the chart. Until then placeMarks(), which
    // may be called by a change of the plot area, finds null and returns.
    m_series = s;
    // The series draws itself in items the chart makes when it is added (beside those of the
    // axes): they are what the depth effect shadows.
    if (m_form != Form::Pie) {
        for (QGraphicsItem* item : c->childItems())
            if (!before.contains(item) && !m_axisItems.contains(item))
                m_seriesItems << item;
    }
    // A pie gets no marks, as its slices already carry the same text as labels.
    if (m_form != Form::Pie) {
        for (const store::StatisticsGroup& g : m_groups) {
            auto* mark = new QGraphicsSimpleTextItem(markText(g), c);
            // High enough to keep the text in front of the series and its shadow.
            mark->setZValue(100);
            m_marks << mark;
        }
    }
    applyDepth();
    placeMarks();
}

void StatisticsChart::addAxes(QAbstractSeries* s, double top)
{
    // The groups' labels along the bottom, the values up the left with their title: a reader sees
    // what each bar or point stands for and how much it is without the marks.
    QChart* c = chart();
    // The series is already in the chart at this point, so its items are in this snapshot and only
    // those of the axes are collected below.
    const QList<QGraphicsItem*> before = c->childItems();
    auto* x = new QBarCategoryAxis;
    for (const store::StatisticsGroup& g : m_groups)
        x->append(g.label);
    auto* y = new QValueAxis;
    y->setRange(0, top);
    // May widen the range to round tick values, so the axis can end above the top passed in.
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(m_valueTitle);
    QFont labels(QStringLiteral("WenQuanYi Micro Hei"));
    labels.setPixelSize(13);
    // The list type is spelled out because x and y have different pointer types, from which no
    // common one would be deduced.
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{x, y}) {
        c->addAxis(axis, axis == x ? Qt::AlignBottom : Qt::AlignLeft);
        s->attachAxis(axis);
        axis->setLabelsFont(labels);
        axis->setTitleFont(labels);
        axis->setLabelsColor(Qt::black);
        // Only the value axis draws grid lines, so they run horizontally.
        axis->setGridLineVisible(axis == y);
    }
    // The axes cast no shadow: only the series has depth.
    for (QGraphicsItem* item : c->childItems())
        if (!before.contains(item))
            m_axisItems << item;
}

void StatisticsChart::placeMarks()
{
    if (!m_series)
        return;
    if (m_pieSide) {
        // The pie's side: the disc drawn again below it, darker, as deep as the depth effect asks.
        const QRectF area = chart()->plotArea();
        // For a plot area of 400 by 300 this gives 300 * 0.7 = 210, centred like the pie itself.
        const double d = std::min(area.width(), area.height()) * kPieSize;
        const QRectF disc(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
        m_pieSide->setRect(disc.translated(m_orthogonal ? QPointF(6, 10) : QPointF(0, 12)));
        m_pieSide->setVisible(m_threeD && !m_groups.isEmpty());
    }
    // rebuild() makes one mark per group in the same order, so one index serves both lists. For a
    // pie there are no marks and the loop does nothing.
    for (int i = 0; i < m_marks.size() && i < m_groups.size(); ++i) {
        QGraphicsSimpleTextItem* mark = m_marks[i];
        const QPointF at = chart()->mapToPosition(QPointF(i, m_groups[i].value), m_series);
        const QRectF r = mark->boundingRect();
        // Centres the text over the value and leaves 8 pixels between them: a mark 40 wide and 16
        // high for a point at (200, 100) goes to (180, 76).
        mark->setPos(at.x() - r.width() / 2, at.y() - r.height() - 8);
    }
}

void StatisticsChart::applyDepth()
{
    if (m_pieSide)
        m_pieSide->setVisible(m_threeD && !m_groups.isEmpty());
    // Empty for a pie, whose depth is the side disc alone.
    for (QGraphicsItem* item : m_seriesItems) {
        if (!m_threeD) {
            // Setting null deletes the effect the item had.
            item->setGraphicsEffect(nullptr);
            continue;
        }
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setColor(QColor(0, 0, 0, 110));
        shadow->setBlurRadius(3);
        shadow->setOffset(m_orthogonal ? QPointF(8, -6) : QPointF(0, 9));
        // The item takes ownership of the shadow and deletes an earlier one, so repeated calls do
        // not pile up effects.
        item->setGraphicsEffect(shadow);
    }
}

} // namespace reports
