#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSerialPort;

namespace devices {

// Speed and framing of a serial port, kept in a setting as "9600,8,N,1" (speed, data bits, parity
// N/E/O, stop bits).
struct SerialSettings
{
    int baudRate = 9600;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;

    // The settings a text names; a text that names none (empty, damaged, a speed no port has) gives
    // the defaults, 9600,8,N,1.
    static SerialSettings fromText(const QString& text);
    // False when the text is no valid "speed,bits,parity,stop" value.
    static bool isValidText(const QString& text);
    QString toText() const;

    // The speeds and framings the settings dialog offers.
    static QList<int> standardSpeeds();
    static QStringList standardFramings(); // "8,N,1", "7,E,1", ...
    QString framing() const;               // "8,N,1"

    bool operator==(const SerialSettings& other) const = default;
};

// A device on this machine that a printer or display port setting can name.
struct PortChoice
{
    QString path;        // what goes into the setting: "/dev/ttyUSB0", "/dev/serial/by-id/…", "COM1"
    QString description; // what the dialog shows beside it
};

// The printer and display ports this machine has: USB printers (/dev/usb/lp*), parallel ports
// (/dev/lp*, also as "LPT1"…), serial ports that exist (/dev/ttyUSB*, /dev/ttyACM*, real /dev/ttyS*,
// also as "COM1"…), and the stable names under /dev/serial/by-id. Printers first, then serial ports.
QList<PortChoice> availablePorts();

// True when the port a setting names is a serial line (a terminal device): its speed and framing
// then apply. A name that does not exist is no serial line.
bool isSerialLine(const QString& path);

// Test mode: the machine's own fixed devices that the old names stand for ("COM1", "LPT1") are
// treated as missing by the customer display, so that no test writes to a real serial console.
void setFixedDevicesBlocked(bool blocked);
bool fixedDevicesBlocked();

// Opens a serial line through Qt SerialPort with its speed and framing, for writing. Throws nothing:
// null with `error` set (in Chinese) when the device is missing, busy or refuses the settings.
std::unique_ptr<QSerialPort> openSerialLine(const QString& path, const SerialSettings& settings,
                                            QString* error);

} // namespace devices
