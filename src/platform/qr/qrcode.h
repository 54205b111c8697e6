#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QVector>

class QPainter;

namespace qr {

// A QR code symbol (libqrencode, error correction level M): `size` × `size` modules, dark or light,
// without the quiet zone around it.
class Code
{
public:
    // Encodes the text as UTF-8 (digits, capitals and ':' in the compact alphanumeric mode). An empty
    // text or one too long for a symbol gives an empty code.
    static Code encode(const QString& text);

    bool isEmpty() const;
    int size() const;
    bool dark(int x, int y) const;

    // The symbol as a black-on-white picture, `module` pixels a module, with the four-module quiet zone.
    QImage image(int module = 4) const;
    // Draws the symbol, quiet zone included, as the largest square that fits in the rectangle, centred,
    // in whole device pixels per module where the device allows it.
    void paint(QPainter& painter, const QRectF& rect) const;

    static constexpr int QuietZone = 4;

private:
    int m_size = 0;
    QVector<bool> m_modules;
};

} // namespace qr
