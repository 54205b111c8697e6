#pragma once

#include "report/template.h"

#include <QWidget>

namespace report {

// The page of the designer: shows the template at a zoom, with the variable names in place of values,
// and lets the mouse select, move and resize its objects. Changes go straight into the model.
class DesignerCanvas : public QWidget
{
    Q_OBJECT
public:
    // Pixels of the gray border drawn around the paper.
    static constexpr int Border = 12;
    // Moves and resizes by the mouse go in steps of this many millimetres.
    static constexpr double Step = 0.5;

    DesignerCanvas(Template* model, QWidget* parent = nullptr);

    double zoom() const; // pixels per millimetre
    void setZoom(double pixelsPerMm);

    int selected() const; // index into the model's items, -1 for none
    void setSelected(int index);

    // Widget position of a point in template coordinates (millimetres inside the margins), and back.
    QPointF toWidget(const QPointF& mm) const;
    QPointF toMm(const QPointF& widgetPos) const;
    // The item under a widget position, topmost first; -1 for none.
    int itemAt(const QPointF& widgetPos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(int index);
    // The selected item was moved or resized by mouse or keyboard.
    void itemChanged(int index);
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Drag { None, Move, Resize, LineStart, LineEnd };

    QRectF handleRect(const QPointF& widgetPos) const;
    Drag handleAt(const QPointF& widgetPos) const;

    Template* m_model;
    double m_zoom = 5.0;
    int m_selected = -1;
    Drag m_drag = Drag::None;
    QPointF m_pressPos;
    Item m_pressItem;
};

} // namespace report
