/*
 * Shows a template's page and edits its items in place. Positions exist as millimetres inside the
 * margins and as widget pixels, with toWidget and toMm between them. A mouse press picks a handle
 * or an item and keeps a copy of it; moves work out the new item from that copy, write it into the
 * model and emit itemChanged; the release ends the drag. Items can also be added or removed by the
 * model's owner, so the selected index is checked against the list before it is used.
 */
#include "report/designercanvas.h"

#include "report/renderer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace report {

namespace {

constexpr double HandleSize = 7.0; // pixels
constexpr double MinSize = 2.0;    // millimetres

// Rounds to the nearest step: 1.3 mm is 2.6 steps, becomes 3 and gives 1.5 mm.
double snap(double mm)
{
    return std::round(mm / DesignerCanvas::Step) * DesignerCanvas::Step;
}

// Projects the point onto the line and clamps the result to the two ends. For (3, 4) and a line
// from (0, 0) to (10, 0), t is 0.3, the nearest point is (3, 0) and the distance 4. A line without
// length is treated as its first point.
double distanceToSegment(const QPointF& p, const QLineF& l)
{
    const QPointF d = l.p2() - l.p1();
    const double len2 = d.x() * d.x() + d.y() * d.y();
    double t = len2 > 0 ? QPointF::dotProduct(p - l.p1(), d) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = l.p1() + t * d;
    return QLineF(p, nearest).length();
}

// The canvas shows the field texts as written, variable names included.
QString showName(const QString& name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

} // namespace

// The canvas does not own the model, which must outlive it. Mouse tracking brings move events
// without a pressed button, which the cursor shapes need; the opaque attribute obliges paintEvent
// to fill the whole widget.
DesignerCanvas::DesignerCanvas(Template* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

double DesignerCanvas::zoom() const
{
    return m_zoom;
}

// Also serves to take over a new paper size: called with the current zoom, it still resizes the
// widget to the model's page.
void DesignerCanvas::setZoom(double pixelsPerMm)
{
    m_zoom = std::clamp(pixelsPerMm, 1.0, 20.0);
    updateGeometry();
    resize(sizeHint());
    update();
}

int DesignerCanvas::selected() const
{
    return m_selected;
}

void DesignerCanvas::setSelected(int index)
{
    if (index < -1 || index >= m_model->items().size())
        index = -1;
    // No signal for an unchanged index. This stops the canvas and a list that follows it from
    // calling each other endlessly; the repaint is still needed, as the item at that index may be
    // another one.
    if (index == m_selected) {
        update();
        return;
    }
    m_selected = index;
    update();
    emit selectionChanged(index);
}

QPointF DesignerCanvas::toWidget(const QPointF& mm) const
{
    const QPointF origin = m_model->contentRect().topLeft();
    // With margins of 4 mm and a zoom of 5, the point (10, 0) lands at x = 12 + (4 + 10) × 5 = 82
    // and y = 12 + 4 × 5 = 32.
    return QPointF(Border, Border) + (origin + mm) * m_zoom;
}

QPointF DesignerCanvas::toMm(const QPointF& widgetPos) const
{
    const QPointF origin = m_model->contentRect().topLeft();
    return (widgetPos - QPointF(Border, Border)) / m_zoom - origin;
}

int DesignerCanvas::itemAt(const QPointF& widgetPos) const
{
    const auto& items = m_model->items();
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item& item = items[i];
        if (item.kind == Item::Kind::Text) {
            const QRectF r(toWidget(item.rect.topLeft()), item.rect.size() * m_zoom);
            if (r.normalized().adjusted(-2, -2, 2, 2).contains(widgetPos))
                return i;
        } else {
            const QLineF l(toWidget(item.line.p1()), toWidget(item.line.p2()));
            // Thin lines get a reach of at least 4 pixels to either side: 0.5 mm at a zoom of 5
            // would give only 1.25 + 2 = 3.25.
            if (distanceToSegment(widgetPos, l) <= std::max(4.0, item.lineWidth * m_zoom / 2 + 2))
                return i;
        }
    }
    return -1;
}

QSize DesignerCanvas::sizeHint() const
{
    const QSizeF paper = m_model->paperSize() * m_zoom;
    return QSize(qCeil(paper.width()) + 2 * Border, qCeil(paper.height()) + 2 * Border);
}

QSize DesignerCanvas::minimumSizeHint() const
{
    // The same as the full size, so that a layout does not squeeze the page.
    return sizeHint();
}

QRectF DesignerCanvas::handleRect(const QPointF& widgetPos) const
{
    return QRectF(widgetPos - QPointF(HandleSize / 2, HandleSize / 2), QSizeF(HandleSize, HandleSize));
}

DesignerCanvas::Drag DesignerCanvas::handleAt(const QPointF& widgetPos) const
{
    if (m_selected < 0 || m_selected >= m_model->items().size())
        return Drag::None;
    const Item& item = m_model->items()[m_selected];
    // A square of 9 pixels around the pointer, so the handle's centre is caught from up to 4.5
    // pixels away, a little beyond the 7 pixels drawn.
    const QRectF grab(widgetPos - QPointF(HandleSize, HandleSize) / 2 - QPointF(1, 1),
                      QSizeF(HandleSize + 2, HandleSize + 2));
    if (item.kind == Item::Kind::Text) {
        if (grab.contains(toWidget(item.rect.bottomRight())))
            return Drag::Resize;
    } else {
        // On a line so short that both ends are in reach, the end wins over the start.
        if (grab.contains(toWidget(item.line.p2())))
            return Drag::LineEnd;
        if (grab.contains(toWidget(item.line.p1())))
            return Drag::LineStart;
    }
    return Drag::None;
}

void DesignerCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x9a, 0x9a, 0x9a));

    const QRectF paper(QPointF(Border, Border), m_model->paperSize() * m_zoom);
    p.fillRect(paper, Qt::white);

    // Margins and the frames of the text fields, so that empty fields can still be found.
    QPen guide(QColor(0xb0, 0xc4, 0xde));
    guide.setStyle(Qt::DashLine);
    p.setPen(guide);
    const QRectF content = m_model->contentRect();
    p.drawRect(QRectF(QPointF(Border, Border) + content.topLeft() * m_zoom, content.size() * m_zoom));
    QPen frame(QColor(0xcc, 0xcc, 0xcc));
    frame.setStyle(Qt::DotLine);
    p.setPen(frame);
    for (const Item& item : m_model->items())
        if (item.kind == Item::Kind::Text)
            p.drawRect(QRectF(toWidget(item.rect.topLeft()), item.rect.size() * m_zoom));

    p.save();
    // The renderer starts at the paper's corner, so the border is skipped here and the zoom is
    // passed as its scale.
    p.translate(Border, Border);
    Renderer().render(p, *m_model, showName, m_zoom);
    p.restore();

    // Painted last, so that the selection and its handles lie above the items.
    if (m_selected >= 0 && m_selected < m_model->items().size()) {
        const Item& item = m_model->items()[m_selected];
        QPen sel(QColor(0x1e, 0x6f, 0xd9));
        sel.setWidthF(1.5);
        p.setPen(sel);
        p.setBrush(Qt::NoBrush);
        if (item.kind == Item::Kind::Text) {
            p.drawRect(QRectF(toWidget(item.rect.topLeft()), item.rect.size() * m_zoom));
            p.setBrush(QColor(0x1e, 0x6f, 0xd9));
            p.drawRect(handleRect(toWidget(item.rect.bottomRight())));
        } else {
            p.setBrush(QColor(0x1e, 0x6f, 0xd9));
            p.drawRect(handleRect(toWidget(item.line.p1())));
            p.drawRect(handleRect(toWidget(item.line.p2())));
        }
    }
}

void DesignerCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    // The handles of the selected item come before the items, so a handle can be taken even where
    // another item lies over it.
    Drag drag = handleAt(pos);
    if (drag == Drag::None) {
        const int hit = itemAt(pos);
        setSelected(hit);
        drag = hit >= 0 ? Drag::Move : Drag::None;
    }
    m_drag = drag;
    m_pressPos = pos;
    // The copy stays unchanged during the drag and is the base for each move.
    if (m_selected >= 0 && m_selected < m_model->items().size())
        m_pressItem = m_model->items()[m_selected];
}

void DesignerCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // Without a drag the move only chooses the cursor for what a press here would do.
    if (m_drag == Drag::None || m_selected < 0 || m_selected >= m_model->items().size()) {
        const Drag over = handleAt(pos);
        setCursor(over == Drag::Resize ? Qt::SizeFDiagCursor
                  : over != Drag::None ? Qt::CrossCursor
                  : itemAt(pos) >= 0   ? Qt::SizeAllCursor
                                       : Qt::ArrowCursor);
        return;
    }
    // The distance from the press is snapped, not the position: 8 pixels at a zoom of 5 are 1.6 mm
    // and move the item by 1.5, so an item at 1.2 goes to 2.7. Counting from the press keeps
    // rounding errors from adding up over many moves.
    const double dx = snap((pos.x() - m_pressPos.x()) / m_zoom);
    const double dy = snap((pos.y() - m_pressPos.y()) / m_zoom);
    Item item = m_pressItem;
    switch (m_drag) {
    case Drag::Move:
        item.moveBy(dx, dy);
        break;
    case Drag::Resize:
        // The rectangle cannot shrink below 2 mm or turn over: a width of 10 with dx = -9 gives 2.
        item.rect.setWidth(std::max(MinSize, m_pressItem.rect.width() + dx));
        item.rect.setHeight(std::max(MinSize, m_pressItem.rect.height() + dy));
        break;
    case Drag::LineStart:
        item.line.setP1(m_pressItem.line.p1() + QPointF(dx, dy));
        break;
    case Drag::LineEnd:
        item.line.setP2(m_pressItem.line.p2() + QPointF(dx, dy));
        break;
    case Drag::None:
        break;
    }
    Item& target = m_model->items()[m_selected];
    // Moves shorter than a step give the same item again, and skipping them spares the listeners a
    // refresh.
    if (target == item)
        return;
    target = item;
    update();
    emit itemChanged(m_selected);
}

void DesignerCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // The release position counts as a last move, and it must be handled before m_drag is cleared.
    if (event->button() == Qt::LeftButton && m_drag != Drag::None)
        mouseMoveEvent(event);
    m_drag = Drag::None;
}

void DesignerCanvas::keyPressEvent(QKeyEvent* event)
{
    if (m_selected < 0 || m_selected >= m_model->items().size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        // The canvas only asks; the owner of the model removes the item and then sets the
        // selection.
        emit deleteRequested();
        return;
    }
    const double step = event->modifiers() & Qt::ShiftModifier ? 5 * Step : Step;
    QPointF d;
    switch (event->key()) {
    case Qt::Key_Left:
        d = QPointF(-step, 0);
        break;
    case Qt::Key_Right:
        d = QPointF(step, 0);
        break;
    case Qt::Key_Up:
        d = QPointF(0, -step);
        break;
    case Qt::Key_Down:
        d = QPointF(0, step);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Keys shift by the step itself and do not snap, so an item off the grid keeps its offset.
    m_model->items()[m_selected].moveBy(d.x(), d.y());
    update();
    emit itemChanged(m_selected);
}

} // namespace report
