#pragma once

#include <QByteArray>
#include <QString>

namespace devices {

// Printer commands of the common ESC/POS set, for what a ticket printer draws itself.
namespace escpos {

// The printer's own QR code (GS ( k): model 2, module size `module` dots, error correction M, the
// data stored and printed, centred on the line and left alignment restored after it. The text must
// be printable ASCII (a ticket code); anything else, or more than a symbol holds, gives no bytes.
QByteArray qrCode(const QString& text, int module = 6);

} // namespace escpos

// True when the path names a character device (a printer, a serial line), where printer commands
// belong; a plain file takes only the ticket's text.
bool isCharacterDevice(const QString& path);

} // namespace devices
