/*
 * Builds the printer commands for a QR code and tells whether a path is a character device. qrCode
 * sends the symbol's settings first, then the data, then the print command, each wrapped by gsK
 * with its length.
 */
#include "devices/escpos.h"

#include <QFile>
#include <sys/stat.h>

namespace devices {

namespace escpos {

namespace {
QByteArray gsK(char fn, const QByteArray& parameters)
{
    const int n = int(parameters.size()) + 2; // cn and fn count
    QByteArray out("\x1d(k", 3);
    // Low byte first: 300 characters of text make 301 parameter bytes, n is 303, and the bytes are
    // 0x2f 0x01.
    out += char(n & 0xff);
    out += char((n >> 8) & 0xff);
    out += '1'; // cn 49: QR code
    out += fn;
    out += parameters;
    return out;
}
} // namespace

QByteArray qrCode(const QString& text, int module)
{
    if (text.isEmpty() || text.size() > 1000 || module < 1 || module > 16)
        return {};
    for (const QChar c : text) {
        // Within this range toLatin1 below gives exactly one byte for each character.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return {};
    }
    QByteArray out;
    out += QByteArray("\x1b"
                      "a"
                      "\x01",
                      3);                                  // centre
    // The explicit length keeps the zero byte, at which a plain C string would end.
    out += gsK('A', QByteArray("2\x00", 2));               // model 2
    out += gsK('C', QByteArray(1, char(module)));          // module size
    out += gsK('E', QByteArray("1", 1));                   // error correction M (49)
    out += gsK('P', QByteArray("0", 1) + text.toLatin1()); // store the data
    out += gsK('Q', QByteArray("0", 1));                   // print it
    out += QByteArray("\x1b"
                      "a"
                      "\x00",
                      3); // left again
    return out;
}

} // namespace escpos

bool isCharacterDevice(const QString& path)
{
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(path);
    // stat follows symbolic links, so a link to a device counts as one; a path that cannot be
    // examined gives false.
    return ::stat(native.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace devices
