/*
 * Turns a text into a square grid of dark and light modules through libqrencode and draws that
 * grid. encode fills the grid once; image makes a picture of the right size and leaves the drawing
 * to paint, which reads the grid through dark. A size of 0 marks an empty code, which is also how
 * encode reports failure.
 */
#include "qr/qrcode.h"

#include <QPainter>
#include <cmath>
#include <qrencode.h>

namespace qr {

Code Code::encode(const QString& text)
{
    Code code;
    if (text.isEmpty())
        return code;
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits, and the final 1 keeps upper
    // and lower case apart.
    QRcode* symbol = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!symbol)
        return code;
    code.m_size = symbol->width;
    code.m_modules.resize(qsizetype(code.m_size) * code.m_size);
    // The lowest bit of each byte is the module's colour; the higher bits describe its role in the
    // symbol.
    for (int i = 0; i < code.m_modules.size(); ++i)
        code.m_modules[i] = symbol->data[i] & 1;
    QRcode_free(symbol);
    return code;
}

bool Code::isEmpty() const
{
    return m_size == 0;
}

int Code::size() const
{
    return m_size;
}

bool Code::dark(int x, int y) const
{
    // Positions outside the symbol count as light, which ends the run loop in paint at the right
    // edge.
    return x >= 0 && y >= 0 && x < m_size && y < m_size && m_modules[qsizetype(y) * m_size + x];
}

QImage Code::image(int module) const
{
    // A symbol of 21 modules at 4 pixels gives (21 + 8) × 4 = 116 pixels.
    const int side = (m_size + 2 * QuietZone) * module;
    QImage img(side, side, QImage::Format_Grayscale8);
    img.fill(Qt::white);
    if (isEmpty())
        return img;
    QPainter p(&img);
    paint(p, QRectF(0, 0, side, side));
    return img;
}

void Code::paint(QPainter& painter, const QRectF& rect) const
{
    if (isEmpty())
        return;
    const int total = m_size + 2 * QuietZone;
    const double side = std::min(rect.width(), rect.height());
    // Whole device pixels a module keep the modules sharp, as a scanner wants them.
    double module = side / total;
    // With 29 modules in 190 pixels, 6.55 becomes 6, and the 16 spare pixels are split between
    // both sides. Below one pixel the fraction stays, as rounding down would give 0.
    if (module >= 1.0)
        module = std::floor(module);
    const double used = module * total;
    const QPointF origin(rect.left() + (rect.width() - used) / 2 + QuietZone * module,
                         rect.top() + (rect.height() - used) / 2 + QuietZone * module);
    painter.save();
    // Modules edge to edge, without grey seams between them.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(origin - QPointF(QuietZone * module, QuietZone * module), QSizeF(used, used)));
    painter.setBrush(Qt::black);
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size;) {
            if (!dark(x, y)) {
                ++x;
                continue;
            }
            int run = 1;
            while (dark(x + run, y))
                ++run;
            painter.drawRect(QRectF(origin.x() + x * module, origin.y() + y * module, run * module, module));
            x += run;
        }
    }
    painter.restore();
}

} // namespace qr
