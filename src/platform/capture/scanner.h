#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace capture {

// The scanner of the entry page over SANE. Every Scanner holds the SANE session: the first one
// alive initialises SANE, the last one to go ends it, so the configuration (SANE_CONFIG_DIR) is
// read when the first Scanner is made. Use on the user-interface thread only.
class Scanner
{
public:
    enum class Status { Ok, NoDevice, Failed };

    // The acquire frame of a photo, in the device's units of the geometry options.
    static constexpr double kFrameLeft = 0;
    static constexpr double kFrameTop = 70;
    static constexpr double kFrameRight = 450;
    static constexpr double kFrameBottom = 400;
    static constexpr int kResolution = 100;

    // Messages the capture shows for the two failures.
    static QString noDeviceMessage();  // "没有发现扫描仪设备!"
    static QString scanErrorMessage(); // "扫描出错了"

    Scanner();
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Names of the devices SANE finds, the one used first.
    QStringList devices() const;

    // Scans one image from the first device at 100 dpi in the photo frame (clamped to what the
    // device allows). Gray images come as Grayscale8 (Grayscale16 at 16 bits), line art as Mono,
    // colour as RGB888. On failure `out` is left alone and `error` says what went wrong.
    Status scan(QImage& out, QString& error);
    // scan() == Status::Ok.
    bool acquire(QImage& out, QString& error);
};

} // namespace capture
