/*
 * Converts serial settings between text and values, lists the ports to choose from and opens a
 * line for writing. Reading and validating settings share parse, so they agree on what is valid.
 * openSerialLine hands the caller an open, configured port or nullptr. The blocked flag is only
 * stored here: openSerialLine does not look at it, so callers check it before opening.
 */
#include "devices/serialport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace devices {

namespace {

// Atomic, so that one thread may set it while another reads it.
std::atomic<bool> g_fixedBlocked{false};

QSerialPort::Parity parityOf(char p)
{
    switch (p) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    default:
        return QSerialPort::NoParity;
    }
}

std::optional<SerialSettings> parse(const QString& text)
{
    // The order is speed, data bits, parity, stop bits. Case and spaces do not matter: " 9600, 8,
    // n, 1" gives 9600, 8, 'N', 1, while "9600,8,N" has three parts and is refused.
    const QStringList parts = text.trimmed().toUpper().split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    SerialSettings s;
    bool ok = false;
    s.baudRate = parts[0].trimmed().toInt(&ok);
    // A number alone is not enough: 14400 parses but is not in the list, so it is refused.
    if (!ok || !SerialSettings::standardSpeeds().contains(s.baudRate))
        return std::nullopt;
    s.dataBits = parts[1].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8)
        return std::nullopt;
    const QString parity = parts[2].trimmed();
    if (parity != u"N" && parity != u"E" && parity != u"O")
        return std::nullopt;
    s.parity = char(parity.at(0).unicode());
    s.stopBits = parts[3].trimmed().toInt(&ok);
    if (!ok || (s.stopBits != 1 && s.stopBits != 2))
        return std::nullopt;
    return s;
}

QString describe(const QSerialPortInfo& info)
{
    QStringList words;
    if (!info.manufacturer().isEmpty())
        words << info.manufacturer();
    // A description equal to the manufacturer is left out, so the same words do not appear twice.
    if (!info.description().isEmpty() && info.description() != info.manufacturer())
        words << info.description();
    return words.isEmpty() ? QStringLiteral("串口") : QStringLiteral("串口 ") + words.join(u' ');
}

} // namespace

SerialSettings SerialSettings::fromText(const QString& text)
{
    // Invalid text quietly gives the default settings; only isValidText tells the two cases apart.
    return parse(text).value_or(SerialSettings{});
}

bool SerialSettings::isValidText(const QString& text)
{
    return parse(text).has_value();
}

QString SerialSettings::toText() const
{
    // 9600 with framing "8,N,1" gives "9600,8,N,1", the form parse reads back.
    return QStringLiteral("%1,%2").arg(baudRate).arg(framing());
}

QString SerialSettings::framing() const
{
    return QStringLiteral("%1,%2,%3").arg(dataBits).arg(QChar(parity)).arg(stopBits);
}

QList<int> SerialSettings::standardSpeeds()
{
    return {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

QStringList SerialSettings::standardFramings()
{
    // These are choices to offer, not the limit of what parse accepts: "9600,5,N,1" is valid too.
    return {QStringLiteral("8,N,1"), QStringLiteral("8,N,2"), QStringLiteral("8,E,1"),
            QStringLiteral("8,O,1"), QStringLiteral("7,E,1"), QStringLiteral("7,O,1"),
            QStringLiteral("7,N,2")};
}

QList<PortChoice> availablePorts()
{
    QList<PortChoice> ports;
    QDir dev(QStringLiteral("/dev"));
    // USB printers, then parallel ports with their old names.
    const QDir usb(QStringLiteral("/dev/usb"));
    // Device nodes are listed only with QDir::System; QDir::Files would leave them out.
    for (const QString& name : usb.entryList({QStringLiteral("lp*")}, QDir::System, QDir::Name))
        ports.append({usb.filePath(name), QStringLiteral("USB打印机")});
    // The old names count from 1, so lp0 becomes LPT1 and lp8 becomes LPT9; lp10 passes the
    // wildcard below but not this pattern, and is dropped.
    static const QRegularExpression lp(QStringLiteral("^lp([0-8])$"));
    for (const QString& name : dev.entryList({QStringLiteral("lp*")}, QDir::System, QDir::Name)) {
        const QRegularExpressionMatch m = lp.match(name);
        if (m.hasMatch())
            ports.append({QStringLiteral("LPT%1").arg(m.captured(1).toInt() + 1),
                          QStringLiteral("并口 /dev/") + name});
    }
    // Serial ports Qt finds (real UARTs only, not every /dev/ttyS node), with their old names.
    static const QRegularExpression ttyS(QStringLiteral("^ttyS([0-8])$"));
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    // The order is that of text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(infos.begin(), infos.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation() < b.systemLocation();
    });
    for (const QSerialPortInfo& info : infos) {
        const QRegularExpressionMatch m = ttyS.match(info.portName());
        // ttyS0 is offered as COM1; a port outside the pattern, such as ttyUSB0 or ttyS9, keeps
        // its full path.
        if (m.hasMatch())
            ports.append({QStringLiteral("COM%1").arg(m.captured(1).toInt() + 1),
                          describe(info) + QStringLiteral(" ") + info.systemLocation()});
        else
            ports.append({info.systemLocation(), describe(info)});
    }
    // The names that stay the same whichever socket the adapter is plugged into.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // An adapter can thus appear twice, by its device path above and by its lasting link here; the
    // description names the link's target, so the two can be matched.
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        ports.append(
            {link.absoluteFilePath(), QStringLiteral("串口 ") + QFileInfo(link.symLinkTarget()).fileName()});
    return ports;
}

bool isSerialLine(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
    // from becoming the process's controlling terminal.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool tty = ::isatty(fd);
    ::close(fd);
    return tty;
}

void setFixedDevicesBlocked(bool blocked)
{
    g_fixedBlocked = blocked;
}

bool fixedDevicesBlocked()
{
    return g_fixedBlocked;
}

std::unique_ptr<QSerialPort> openSerialLine(const QString& path, const SerialSettings& settings,
                                            QString* error)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    if (!port->open(QIODevice::WriteOnly)) {
        // The error text is optional; a caller that passes null learns of the failure from the
        // nullptr alone.
        if (error) {
            switch (port->error()) {
            case QSerialPort::DeviceNotFoundError:
                *error = QStringLiteral("没有找到设备“%1”").arg(path);
                break;
            case QSerialPort::PermissionError:
                *error = QStringLiteral("设备“%1”正被其他程序使用，或没有使用它的权限").arg(path);
                break;
            default:
                *error = QStringLiteral("无法打开设备“%1”：%2").arg(path, port->errorString());
                break;
            }
        }
        return nullptr;
    }
    // The chain stops at the first setting the port refuses, so errorString() below describes that
    // one.
    const bool set =
        port->setBaudRate(settings.baudRate) && port->setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
        port->setParity(parityOf(settings.parity)) &&
        port->setStopBits(settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        port->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        if (error)
            *error = QStringLiteral("设备“%1”不接受串口参数%2：%3")
                         .arg(path, settings.toText(), port->errorString());
        // Returning destroys the port, which closes the device again, so a half-configured line
        // never reaches the caller.
        return nullptr;
    }
    return port;
}

} // namespace devices
