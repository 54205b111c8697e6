#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "core/error.h"
#include "devices/serialport.h"

#include <memory>

class QSerialPort;

namespace devices {

// A failure of the printer port: a text that GBK cannot hold, or a write that failed.
class PortError : public core::Error
{
public:
    using core::Error::Error;
};

// The device behind a `PrinterPort` setting: "LPT1" to "LPT9" and "PRN" name the
// parallel printer devices /dev/lp0 to /dev/lp8, "COM1" to "COM9" the serial devices /dev/ttyS0 to
// /dev/ttyS8 (letter case, surrounding blanks and a trailing ':' do not matter). Anything else is a
// file path and is returned unchanged.
QString devicePath(const QString& port);
// True when `port` is one of the device names above.
bool isDeviceName(const QString& port);

// The ticket channel: text lines written straight to the port named by `PrinterPort`,
// in GBK, each ended by CR LF. Writes are unbuffered, so a failing port is seen at the line that fails.
class TicketChannel
{
public:
    TicketChannel();
    ~TicketChannel(); // closes
    TicketChannel(const TicketChannel&) = delete;
    TicketChannel& operator=(const TicketChannel&) = delete;

    // Opens the device or file named by `portName` for writing; a file is created or emptied, a device
    // name that has no device fails (nothing is created in its place). False on failure, with
    // errorString() telling why. An open channel is closed first.
    // A serial line (a terminal device: "COM1", /dev/ttyUSB0, /dev/serial/by-id/…) is opened through Qt
    // SerialPort with the speed and framing of setSerialSettings(); a busy one fails to open.
    bool open(const QString& portName);
    void setSerialSettings(const SerialSettings& settings);
    bool isOpen() const;
    // Writes the line's GBK bytes and CR LF. Throws PortError, writing nothing of the line, when a
    // character is a control character or has no GBK form; throws PortError with the system's message when
    // the write fails or the channel is not open.
    void writeLine(const QString& text);
    // Writes printer command bytes the program made itself (a QR code command), as they are. Throws
    // PortError as writeLine() does.
    void writeRaw(const QByteArray& bytes);
    // Flushes and closes; closing a closed channel does nothing.
    void close();

    // How writing a whole ticket ended.
    enum class Ticket {
        Written,        // every line went out
        NotOpened,      // the port could not be opened (errorString() tells why); nothing went out
        FirstLineFailed // the first line, the port check, could not be written; the port is closed
    };
    // Writes a ticket of lines to the port and closes it: opens, writes the first line as the port
    // check, then the others. Every line is converted before the port is opened, so a line GBK cannot
    // hold throws PortError with nothing written (checkLines() tells that failure apart beforehand).
    // A write that fails after the first line throws PortError.
    Ticket writeTicket(const QString& portName, const QStringList& lines);
    // The same, with printer command bytes written after the line at `rawAfter` (0-based).
    Ticket writeTicket(const QString& portName, const QStringList& lines, qsizetype rawAfter,
                       const QByteArray& raw);
    // Throws PortError for the first line that encodeLine() refuses.
    static void checkLines(const QStringList& lines);

    QString errorString() const;
    QString portName() const;
    // The device or file path the channel writes to (devicePath of the port name).
    QString path() const;

    // The bytes writeLine() writes for `text`: GBK and CR LF. Throws PortError naming the first control
    // character (CR LF at the end are the only control bytes that go out), or the first character GBK
    // cannot hold (also those that the encoder would only approximate: the bytes must decode back, as
    // GB18030, to the same text).
    static QByteArray encodeLine(const QString& text);

private:
    void writeBytes(const QByteArray& bytes);

    QFile m_file;
    std::unique_ptr<QSerialPort> m_serial;
    SerialSettings m_serialSettings;
    QString m_port;
    QString m_path;
    QString m_error;
};

} // namespace devices
