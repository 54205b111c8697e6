#include "devices/ticketchannel.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace devices {

namespace {

// "LPT1".."LPT9", "PRN", "COM1".."COM9" -> the device; empty when not a device name.
QString mappedDevice(const QString& port)
{
    QString name = port.trimmed().toUpper();
    if (name.endsWith(u':'))
        name.chop(1);
    if (name == u"PRN")
        return QStringLiteral("/dev/lp0");
    static const QRegularExpression re(QStringLiteral("^(LPT|COM)([1-9])$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return {};
    const int index = m.captured(2).toInt() - 1;
    return (m.captured(1) == u"LPT" ? QStringLiteral("/dev/lp%1") : QStringLiteral("/dev/ttyS%1")).arg(index);
}

// Encodes `text` in GBK; true when every character has an exact GBK form.
bool encodeExact(const QString& text, QByteArray* out)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return false;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    QStringDecoder decoder("GB18030");
    const QString back = decoder.decode(bytes);
    if (decoder.hasError() || back != text)
        return false;
    if (out)
        *out = std::move(bytes);
    return true;
}

} // namespace

QString devicePath(const QString& port)
{
    const QString device = mappedDevice(port);
    return device.isEmpty() ? port : device;
}

bool isDeviceName(const QString& port)
{
    return !mappedDevice(port).isEmpty();
}

QByteArray TicketChannel::encodeLine(const QString& text)
{
    // A printer takes control bytes (ESC, GS, NUL, a line end inside the line) as commands: the only
    // ones the port receives are each line's CR LF.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            throw PortError(QStringLiteral("文字中有控制字符(U+%1)，不能写到打印端口")
                                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
    }
    QByteArray bytes;
    if (!encodeExact(text, &bytes)) {
        if (!QStringEncoder("GBK").isValid())
            throw PortError(QStringLiteral("本机不支持GBK编码，无法写打印端口"));
        // Name the first character that has no exact GBK form.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype n =
                (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2
                                                                                                         : 1;
            const QString one = text.mid(i, n);
            if (!encodeExact(one, nullptr)) {
                const char32_t code =
                    n == 2 ? QChar::surrogateToUcs4(one.at(0), one.at(1)) : one.at(0).unicode();
                const QString hex = QString::number(uint(code), 16).toUpper().rightJustified(4, u'0');
                throw PortError(
                    QStringLiteral("字符“%1”(U+%2)不能用GBK编码，无法写到打印端口").arg(one, hex));
            }
            i += n;
        }
        throw PortError(QStringLiteral("文字“%1”不能用GBK编码，无法写到打印端口").arg(text));
    }
    bytes.append("\r\n");
    return bytes;
}

TicketChannel::TicketChannel() = default;

TicketChannel::~TicketChannel()
{
    close();
}

bool TicketChannel::isOpen() const
{
    return m_file.isOpen() || m_serial;
}

void TicketChannel::setSerialSettings(const SerialSettings& settings)
{
    m_serialSettings = settings;
}

bool TicketChannel::open(const QString& portName)
{
    close();
    m_port = portName;
    m_error.clear();
    const QString device = mappedDevice(portName);
    m_path = device.isEmpty() ? portName : device;
    if (m_path.trimmed().isEmpty()) {
        m_error = QStringLiteral("没有设置打印端口");
        return false;
    }

    // O_NONBLOCK only for opening: a serial port would otherwise wait for its carrier, a printer that is
    // off line for ever. A device name never creates a file in the device's place.
    int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (device.isEmpty())
        flags |= O_CREAT | O_TRUNC;
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), flags, 0666);
    if (fd < 0) {
        m_error = QStringLiteral("无法打开打印端口“%1”(%2)：%3")
                      .arg(portName, m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (::isatty(fd)) {
        // A serial printer: its speed and framing through Qt SerialPort, which also refuses a line
        // another program holds.
        ::close(fd);
        QString error;
        m_serial = openSerialLine(m_path, m_serialSettings, &error);
        if (!m_serial) {
            m_error = QStringLiteral("无法打开打印端口“%1”：%2").arg(portName, error);
            return false;
        }
        return true;
    }
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        m_error = QStringLiteral("无法打开打印端口“%1”(%2)：%3").arg(portName, m_path, m_file.errorString());
        ::close(fd);
        return false;
    }
    return true;
}

void TicketChannel::writeLine(const QString& text)
{
    writeBytes(encodeLine(text)); // throws before anything of the line is written
}

void TicketChannel::writeRaw(const QByteArray& bytes)
{
    writeBytes(bytes);
}

void TicketChannel::writeBytes(const QByteArray& bytes)
{
    if (m_serial) {
        bool ok = m_serial->write(bytes) == bytes.size();
        while (ok && m_serial->bytesToWrite() > 0)
            ok = m_serial->waitForBytesWritten(2000);
        if (!ok) {
            m_error = QStringLiteral("写打印端口“%1”出错：%2").arg(m_port, m_serial->errorString());
            throw PortError(m_error);
        }
        return;
    }
    if (!m_file.isOpen())
        throw PortError(QStringLiteral("打印端口没有打开"));
    const qint64 written = m_file.write(bytes);
    if (written != bytes.size()) {
        m_error = QStringLiteral("写打印端口“%1”出错：%2").arg(m_port, m_file.errorString());
        throw PortError(m_error);
    }
}

void TicketChannel::close()
{
    if (m_serial) {
        m_serial->close();
        m_serial.reset();
    }
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
}

void TicketChannel::checkLines(const QStringList& lines)
{
    for (const QString& line : lines)
        encodeLine(line);
}

TicketChannel::Ticket TicketChannel::writeTicket(const QString& portName, const QStringList& lines)
{
    return writeTicket(portName, lines, -1, QByteArray());
}

TicketChannel::Ticket TicketChannel::writeTicket(const QString& portName, const QStringList& lines,
                                                 qsizetype rawAfter, const QByteArray& raw)
{
    // A text that must not reach the printer as garbage, nor leave half a ticket on the port, is
    // refused before the port is opened.
    checkLines(lines);
    if (!open(portName)) {
        qWarning("ticket port %ls cannot be opened: %ls", qUtf16Printable(portName),
                 qUtf16Printable(errorString()));
        return Ticket::NotOpened;
    }
    if (!lines.isEmpty()) {
        try {
            writeLine(lines.first());
        } catch (const PortError& e) {
            qWarning("ticket port %ls: the first line failed: %ls", qUtf16Printable(portName),
                     qUtf16Printable(e.message()));
            close();
            return Ticket::FirstLineFailed;
        }
    }
    if (rawAfter == 0 && !raw.isEmpty())
        writeRaw(raw);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        writeLine(lines[i]);
        if (i == rawAfter && !raw.isEmpty())
            writeRaw(raw);
    }
    close();
    return Ticket::Written;
}

QString TicketChannel::errorString() const
{
    return m_error;
}

QString TicketChannel::portName() const
{
    return m_port;
}

QString TicketChannel::path() const
{
    return m_path;
}

} // namespace devices
