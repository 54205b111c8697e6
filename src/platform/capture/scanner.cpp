/*
 * Scans one picture from the first device SANE lists and turns the raw samples into a QImage. A
 * counted session is shared by the Scanner objects; a scan opens the device, sets resolution and
 * area, reads one frame or three colour passes into memory and only then builds the image. Option
 * values are fitted to what the device accepts before they are sent. The device is closed on every
 * return after it was opened, and the caller's image is assigned only on success.
 */
#include "capture/scanner.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <vector>

namespace capture {

namespace {

// One SANE session for all Scanner objects alive.
int g_sessionUsers = 0;
bool g_sessionOk = false;

// The count rises even when sane_init fails, so each call needs its closeSession. Initialisation
// is tried only when the count leaves 0; after a failure it is not tried again until all users
// have gone.
bool openSession()
{
    if (g_sessionUsers++ == 0) {
        SANE_Int version = 0;
        g_sessionOk = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    return g_sessionOk;
}

void closeSession()
{
    if (--g_sessionUsers == 0) {
        if (g_sessionOk)
            sane_exit();
        g_sessionOk = false;
    }
}

QString statusText(SANE_Status status)
{
    return QString::fromUtf8(sane_strstatus(status));
}

// Closes the device (cancelling any acquisition) on every way out of a scan.
class Device
{
public:
    // Takes over an open handle; copying is disabled because a second owner would close it again.
    explicit Device(SANE_Handle handle) : m_handle(handle) {}
    ~Device()
    {
        // Also needed after a complete scan: SANE regards the acquisition as running until it is
        // cancelled.
        sane_cancel(m_handle);
        sane_close(m_handle);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    SANE_Handle handle() const { return m_handle; }

private:
    SANE_Handle m_handle;
};

// Index of the named option when it is active and settable by software, else -1.
int settableOption(SANE_Handle handle, const char* name, const SANE_Option_Descriptor** descriptor)
{
    // Option 0 holds the number of options, so the search starts at 1 and ends at the first null
    // descriptor.
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d)
            return -1;
        if (d->name && qstrcmp(d->name, name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap))
                return -1;
            // setNumber passes an array of SANE_Word, which fits only these two types.
            if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)
                return -1;
            *descriptor = d;
            return i;
        }
    }
}

// SANE_Fixed has 16 fractional bits: the word 98304 is 1.5 for a fixed option but 98304 for an
// integer one.
double toDouble(const SANE_Option_Descriptor* d, SANE_Word word)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
}

SANE_Word toWord(const SANE_Option_Descriptor* d, double value)
{
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : SANE_Word(std::lround(value));
}

// Brings a value within the option's constraint: the range with its step, or the nearest listed
// value.
SANE_Word constrained(const SANE_Option_Descriptor* d, double value)
{
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* range = d->constraint.range;
        const double min = toDouble(d, range->min);
        const double max = toDouble(d, range->max);
        const double quant = toDouble(d, range->quant);
        value = std::clamp(value, min, max);
        if (quant > 0) {
            // Steps count from the minimum, and rounding can pass the maximum when the range is no
            // whole number of steps. With 0 to 100 in steps of 40, 100 rounds to 120 and is taken
            // back to 80.
            value = min + std::round((value - min) / quant) * quant;
            if (value > max)
                value -= quant;
        }
        return toWord(d, value);
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
        d->constraint.word_list[0] > 0) {
        // Entry 0 is the number of values, which start at entry 1. For 75, 150 and 300 a request
        // of 200 gives 150; on a tie the earlier entry stays.
        const SANE_Word* list = d->constraint.word_list;
        SANE_Word best = list[1];
        for (int i = 1; i <= list[0]; ++i) {
            if (std::abs(toDouble(d, list[i]) - value) < std::abs(toDouble(d, best) - value))
                best = list[i];
        }
        return best;
    }
    return toWord(d, value);
}

// Sets a number option (every element of an array option) when the device has it.
// False only when the device refuses a value it offers to take.
bool setNumber(SANE_Handle handle, const char* name, double value, QString& error)
{
    // The option is looked up anew on each call, so changes caused by an option set earlier are
    // seen.
    const SANE_Option_Descriptor* d = nullptr;
    const int index = settableOption(handle, name, &d);
    // An option the device lacks counts as success. That lets scan ask for both the common and the
    // separate x and y resolutions.
    if (index < 0)
        return true;
    // The size is in bytes: 12 bytes make three words, each given the same value.
    const int count = std::max<int>(1, d->size / int(sizeof(SANE_Word)));
    std::vector<SANE_Word> words(size_t(count), constrained(d, value));
    SANE_Int info = 0;
    const SANE_Status status = sane_control_option(handle, index, SANE_ACTION_SET_VALUE, words.data(), &info);
    if (status != SANE_STATUS_GOOD) {
        error = QStringLiteral("%1: %2").arg(QString::fromUtf8(name), statusText(status));
        return false;
    }
    return true;
}

// Reads one frame to its end.
bool readFrame(SANE_Handle handle, QByteArray& data, QString& error)
{
    std::vector<SANE_Byte> buffer(64 * 1024);
    for (;;) {
        SANE_Int length = 0;
        // A read may return fewer bytes than asked for, so only the EOF status ends the frame, not
        // a short block.
        const SANE_Status status = sane_read(handle, buffer.data(), SANE_Int(buffer.size()), &length);
        if (status == SANE_STATUS_EOF)
            return true;
        if (status != SANE_STATUS_GOOD) {
            error = statusText(status);
            return false;
        }
        data.append(reinterpret_cast<const char*>(buffer.data()), length);
    }
}

// A sample of 8 or 16 bits as 8 bits.
uchar sample8(const uchar* line, int index, int depth)
{
    if (depth == 8)
        return line[index];
    // Copied because the sample may not be aligned for a 16-bit read. The high byte is kept:
    // 0xABCD becomes 0xAB.
    quint16 value;
    memcpy(&value, line + 2 * index, 2); // machine byte order
    return uchar(value >> 8);
}

// The parameters belong to the pass that produced the data; three-pass colour has one Frame per
// channel.
struct Frame
{
    SANE_Parameters params;
    QByteArray data;
};

// SANE reports -1 lines when the height is not known beforehand, so the data decides. At 1000
// bytes per line, 2500 bytes give 2 lines and the incomplete third is dropped; a promised height
// is likewise cut to what arrived.
int lineCount(const Frame& frame)
{
    if (frame.params.bytes_per_line <= 0)
        return 0;
    const int complete = int(frame.data.size() / frame.params.bytes_per_line);
    return frame.params.lines >= 0 ? std::min(frame.params.lines, complete) : complete;
}

// Needs at least one frame. The first sets width, height and depth for the whole picture, and
// image is assigned only when everything fits.
bool makeImage(const std::vector<Frame>& frames, QImage& image, QString& error)
{
    const Frame& first = frames.front();
    const SANE_Parameters& p = first.params;
    const int width = p.pixels_per_line;
    const int height = lineCount(first);
    const int depth = p.depth;
    if (width <= 0 || height <= 0) {
        error = QStringLiteral("empty image");
        return false;
    }
    // Lines are bytes_per_line apart, which may include padding, so the offset must not be worked
    // out from the width.
    const auto lineOf = [](const Frame& frame, int y) {
        return reinterpret_cast<const uchar*>(frame.data.constData()) +
               qsizetype(y) * frame.params.bytes_per_line;
    };

    if (p.format == SANE_FRAME_GRAY) {
        QImage::Format format = depth == 1    ? QImage::Format_Mono
                                : depth == 8  ? QImage::Format_Grayscale8
                                : depth == 16 ? QImage::Format_Grayscale16
                                              : QImage::Format_Invalid;
        if (format == QImage::Format_Invalid) {
            error = QStringLiteral("unsupported depth %1").arg(depth);
            return false;
        }
        QImage result(width, height, format);
        if (format == QImage::Format_Mono) // line art: a set bit is black
            result.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        const int bytes = std::min<int>(p.bytes_per_line, int(result.bytesPerLine()));
        for (int y = 0; y < height; ++y)
            memcpy(result.scanLine(y), lineOf(first, y), size_t(bytes));
        image = result;
        return true;
    }

    if (depth != 8 && depth != 16) {
        error = QStringLiteral("unsupported colour depth %1").arg(depth);
        return false;
    }
    QImage result(width, height, QImage::Format_RGB888);
    if (p.format == SANE_FRAME_RGB) {
        // Samples arrive interleaved as red, green, blue, the order of RGB888, so a line is simply
        // 3 * width samples.
        for (int y = 0; y < height; ++y) {
            const uchar* in = lineOf(first, y);
            uchar* out = result.scanLine(y);
            for (int i = 0; i < 3 * width; ++i)
                out[i] = sample8(in, i, depth);
        }
        image = result;
        return true;
    }

    // Three-pass colour: one frame per channel, in the order the device sends them.
    const Frame* channel[3] = {nullptr, nullptr, nullptr};
    for (const Frame& frame : frames) {
        const int c = frame.params.format == SANE_FRAME_RED     ? 0
                      : frame.params.format == SANE_FRAME_GREEN ? 1
                      : frame.params.format == SANE_FRAME_BLUE  ? 2
                                                                : -1;
        // Each pass must match the first in width and depth and have at least its height, or the
        // merge below would read past its data.
        if (c < 0 || frame.params.pixels_per_line != width || frame.params.depth != depth ||
            lineCount(frame) < height) {
            error = QStringLiteral("inconsistent colour frames");
            return false;
        }
        channel[c] = &frame;
    }
    // Three frames are not enough by themselves: a repeated colour overwrites its own slot and
    // leaves another empty.
    if (!channel[0] || !channel[1] || !channel[2]) {
        error = QStringLiteral("missing colour frame");
        return false;
    }
    // Each pass fills every third byte: green of pixel 2 goes to byte 3 * 2 + 1 = 7.
    for (int y = 0; y < height; ++y) {
        uchar* out = result.scanLine(y);
        for (int c = 0; c < 3; ++c) {
            const uchar* in = lineOf(*channel[c], y);
            for (int x = 0; x < width; ++x)
                out[3 * x + c] = sample8(in, x, depth);
        }
    }
    image = result;
    return true;
}

} // namespace

QString Scanner::noDeviceMessage()
{
    return QStringLiteral("没有发现扫描仪设备!");
}

QString Scanner::scanErrorMessage()
{
    return QStringLiteral("扫描出错了");
}

Scanner::Scanner()
{
    // A failed start is not reported here; devices() then returns an empty list and scan ends with
    // NoDevice.
    openSession();
}

Scanner::~Scanner()
{
    closeSession();
}

QStringList Scanner::devices() const
{
    QStringList names;
    if (!g_sessionOk)
        return names;
    const SANE_Device** list = nullptr;
    // SANE_FALSE admits network scanners as well as local ones. The list belongs to SANE, so the
    // names are copied out.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return names;
    for (int i = 0; list[i]; ++i)
        names.append(QString::fromUtf8(list[i]->name));
    return names;
}

Scanner::Status Scanner::scan(QImage& out, QString& error)
{
    // Devices are listed afresh for every scan, so one plugged in since the last scan can be
    // found.
    const QStringList names = devices();
    if (names.isEmpty()) {
        error = noDeviceMessage();
        return Status::NoDevice;
    }
    SANE_Handle handle = nullptr;
    SANE_Status status = sane_open(names.first().toUtf8().constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        error = statusText(status);
        return Status::Failed;
    }
    // From here on every return cancels and closes the handle.
    Device device(handle);

    // The chain stops at the first value the device refuses, and error then names that option.
    if (!setNumber(handle, SANE_NAME_SCAN_RESOLUTION, kResolution, error) ||
        !setNumber(handle, SANE_NAME_SCAN_X_RESOLUTION, kResolution, error) ||
        !setNumber(handle, SANE_NAME_SCAN_Y_RESOLUTION, kResolution, error) ||
        !setNumber(handle, SANE_NAME_SCAN_TL_X, kFrameLeft, error) ||
        !setNumber(handle, SANE_NAME_SCAN_TL_Y, kFrameTop, error) ||
        !setNumber(handle, SANE_NAME_SCAN_BR_X, kFrameRight, error) ||
        !setNumber(handle, SANE_NAME_SCAN_BR_Y, kFrameBottom, error))
        return Status::Failed;

    std::vector<Frame> frames;
    for (;;) {
        // Three-pass devices need a new start for each colour on the same open handle.
        status = sane_start(handle);
        if (status != SANE_STATUS_GOOD) {
            error = statusText(status);
            return Status::Failed;
        }
        Frame frame{};
        // Asked after the start, when SANE gives the real values for this frame instead of an
        // estimate.
        status = sane_get_parameters(handle, &frame.params);
        if (status != SANE_STATUS_GOOD) {
            error = statusText(status);
            return Status::Failed;
        }
        if (!readFrame(handle, frame.data, error))
            return Status::Failed;
        // Gray and RGB pictures are complete in one frame whatever last_frame says. The size is
        // taken before the push, so 2 means this is the third pass and the loop cannot run beyond
        // it.
        const bool last = frame.params.last_frame || frame.params.format == SANE_FRAME_GRAY ||
                          frame.params.format == SANE_FRAME_RGB || frames.size() >= 2;
        frames.push_back(std::move(frame));
        if (last)
            break;
    }
    QImage image;
    if (!makeImage(frames, image, error))
        return Status::Failed;
    out = image;
    return Status::Ok;
}

// Folds NoDevice and Failed into false; the caller can tell them apart only by the text in error.
bool Scanner::acquire(QImage& out, QString& error)
{
    return scan(out, error) == Status::Ok;
}

} // namespace capture
