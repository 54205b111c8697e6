/*
 * Shows two lines of text on a serial display, opening the line only when there is something to
 * show. Idle, passage and card texts all go through showLines, which builds one block of bytes and
 * writes it; passages and cards also start a single-shot timer that brings the idle text back. A
 * failed write drops the line, so the next text opens and initialises it afresh. Failures meet in
 * fail(), which announces the first and stays quiet until a text gets through or the port is set
 * again.
 */
#include "devices/displayport.h"

#include "devices/ticketchannel.h"

#include <QSerialPort>
#include <QStringDecoder>
#include <QStringEncoder>

namespace devices {

namespace {
constexpr char ESC = 0x1b;
constexpr char US = 0x1f;
constexpr char CLR = 0x0c;
constexpr int WriteTimeoutMs = 300;

// Writes the bytes and waits until the line took them; false when it fails or stays blocked.
bool writeAll(QSerialPort& line, const QByteArray& bytes)
{
    if (line.write(bytes) != bytes.size())
        return false;
    while (line.bytesToWrite() > 0) {
        // The 300 ms limit applies to each wait, not to the whole write, and the caller is blocked
        // meanwhile.
        if (!line.waitForBytesWritten(WriteTimeoutMs))
            return false;
    }
    return true;
}
} // namespace

DisplayPort::DisplayPort(QObject* parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(DefaultIdleMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &DisplayPort::showIdle);
}

DisplayPort::~DisplayPort() = default;

void DisplayPort::setPort(const QString& port, const SerialSettings& settings)
{
    close();
    m_portName = port.trimmed();
    m_settings = settings;
    // A failure on the new port is announced even if the old port's failure already was.
    m_reported = false;
    m_problem.clear();
}

QString DisplayPort::port() const
{
    return m_portName;
}

void DisplayPort::setIdleText(const QString& stationName)
{
    m_idleText = stationName;
}

void DisplayPort::setIdleDelay(int ms)
{
    m_idleTimer.setInterval(ms);
}

QString DisplayPort::lastProblem() const
{
    return m_problem;
}

QByteArray DisplayPort::initialiseCommand()
{
    return QByteArray() + ESC + '@';
}

QByteArray DisplayPort::fitLine(const QString& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, so that it is encoded whole or replaced by a
        // single '?'.
        const qsizetype n =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        const QString one = text.mid(i, n);
        i += n;
        if (one.at(0).category() == QChar::Other_Control)
            continue;
        QByteArray bytes;
        try {
            bytes = TicketChannel::encodeLine(one);
            bytes.chop(2); // the line end
        } catch (const PortError&) {
            bytes = "?";
        }
        // Bytes stand for columns here: after 19 bytes a two-byte character does not fit, so the
        // line ends and one space pads it to 20. Stopping, rather than skipping, keeps later
        // narrow characters from closing the gap.
        if (out.size() + bytes.size() > Columns)
            break;
        out += bytes;
    }
    return out.leftJustified(Columns, ' ');
}

QByteArray DisplayPort::linesCommand(const QString& line1, const QString& line2)
{
    // The block is always 49 bytes: 1 to clear, then 4 to place the cursor and 20 of text for each
    // line.
    QByteArray out;
    out += CLR;
    out += QByteArray() + US + '$' + char(1) + char(1);
    out += fitLine(line1);
    out += QByteArray() + US + '$' + char(1) + char(2);
    out += fitLine(line2);
    return out;
}

void DisplayPort::showIdle()
{
    m_idleTimer.stop();
    showLines(m_idleText, QString());
}

void DisplayPort::showPassage(const QString& plate, const QString& total)
{
    showLines(plate, QStringLiteral("应收 %1 元").arg(total));
    // Starting a running timer begins the delay again, so a second vehicle gets its full time on
    // the display.
    m_idleTimer.start();
}

void DisplayPort::showCard(const QString& plate)
{
    showLines(plate, QStringLiteral("月卡车 欢迎"));
    m_idleTimer.start();
}

bool DisplayPort::showLines(const QString& line1, const QString& line2)
{
    if (m_portName.isEmpty() || !ensureOpen())
        return false;
    const QByteArray bytes = linesCommand(line1, line2);
    if (!writeAll(*m_line, bytes)) {
        // The message is built before close(), which destroys the line that holds the error text.
        fail(QStringLiteral("顾客显示屏“%1”写入失败：%2").arg(m_portName, m_line->errorString()));
        close();
        return false;
    }
    m_reported = false;
    m_problem.clear();
    return true;
}

bool DisplayPort::ensureOpen()
{
    if (m_line)
        return true;
    if (fixedDevicesBlocked() && isDeviceName(m_portName)) {
        fail(QStringLiteral("顾客显示屏端口“%1”无法打开：没有找到设备").arg(m_portName));
        return false;
    }
    QString error;
    std::unique_ptr<QSerialPort> line = openSerialLine(devicePath(m_portName), m_settings, &error);
    if (!line) {
        fail(QStringLiteral("顾客显示屏端口“%1”无法打开：%2").arg(m_portName, error));
        return false;
    }
    m_line = std::move(line);
    const QByteArray init = initialiseCommand();
    if (!writeAll(*m_line, init)) {
        fail(QStringLiteral("顾客显示屏“%1”写入失败：%2").arg(m_portName, m_line->errorString()));
        close();
        return false;
    }
    return true;
}

void DisplayPort::fail(const QString& message)
{
    // The text is updated even when nothing is announced, so lastProblem() gives the latest
    // failure, not the first.
    m_problem = message;
    if (m_reported)
        return;
    m_reported = true;
    qWarning("%s", qUtf8Printable(message));
    emit problem(message);
}

void DisplayPort::close()
{
    if (m_line) {
        m_line->close();
        m_line.reset();
    }
}

} // namespace devices
