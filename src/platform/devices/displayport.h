#pragma once

#include "devices/serialport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSerialPort;

namespace devices {

// The customer display on the port the `DisplayPort` setting names: a pole display of two lines of
// 20 characters on a serial line, driven with the common ESC/POS display commands (ESC @ initialise,
// CLR clear, US $ x y cursor to a line), text in GBK.
//
// A display that is missing, busy or fails is reported once through problem() (and the diagnostics)
// and the display is left alone until it works again; nothing it does throws, so it never stops a
// passage. An empty port setting means the station has no display.
class DisplayPort : public QObject
{
    Q_OBJECT
public:
    static constexpr int Columns = 20;
    // How long a passage stays on the display before it shows the station's name again.
    static constexpr int DefaultIdleMs = 30000;

    explicit DisplayPort(QObject* parent = nullptr);
    ~DisplayPort() override;

    // The port ("COM1", "/dev/ttyUSB0", "/dev/serial/by-id/…") and its speed and framing. The line is
    // opened at the next text shown.
    void setPort(const QString& port, const SerialSettings& settings);
    QString port() const;
    void setIdleText(const QString& stationName);
    void setIdleDelay(int ms);

    // The station's name on the first line.
    void showIdle();
    // A stored passage: the plate, and "应收 <total> 元"; idle again after the idle delay.
    void showPassage(const QString& plate, const QString& total);
    // A monthly card holder's passage: the plate, and "月卡车 欢迎".
    void showCard(const QString& plate);
    // Any two lines; false when they did not reach the display.
    bool showLines(const QString& line1, const QString& line2);

    // The last failure, empty while the display works.
    QString lastProblem() const;

    // The bytes for the two lines: CLR, then each line at its place, cut or padded to 20 columns.
    static QByteArray linesCommand(const QString& line1, const QString& line2);
    // A line in GBK, exactly 20 columns: a character GBK cannot hold becomes '?', control characters
    // are left out, a double-width character that would not fit whole is not cut in half.
    static QByteArray fitLine(const QString& text);
    static QByteArray initialiseCommand(); // ESC @

signals:
    // A new failure of the display, in Chinese; given once until the display works again.
    void problem(const QString& message);

private:
    bool ensureOpen();
    void fail(const QString& message);
    void close();

    QString m_portName;
    SerialSettings m_settings;
    std::unique_ptr<QSerialPort> m_line;
    QString m_idleText;
    QString m_problem;
    bool m_reported = false;
    QTimer m_idleTimer;
};

} // namespace devices
