/*
 * Turns a Template and the caller's values into one painted page on a printer, in a PDF file or in
 * an image. All three ways end in render, which works in millimetres times dotsPerMm, so they
 * differ only in the device and its scale. print chooses the printer or the redirect file, sets up
 * the page, shows the dialog if asked and then paints. The dialog hook, the redirect and the last
 * job are shared by the whole process, so a hook or redirect stays in force until it is replaced.
 */
#include "report/renderer.h"

#include "qr/qrcode.h"

#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QtMath>

namespace report {

namespace {

struct PrintState
{
    Renderer::PrintDialogHook dialogHook;
    QString redirect;
    PrintJob lastJob;
};

// A local static is built on first use, so the setters work however early they are called.
PrintState& printState()
{
    static PrintState s;
    return s;
}

// An accepted QPrintDialog has written the user's choices into printer, which is why painting
// starts only afterwards.
bool showPrintDialog(QPrinter& printer)
{
    if (printState().dialogHook)
        return printState().dialogHook(printer);
    QPrintDialog dialog(&printer);
    return dialog.exec() == QDialog::Accepted;
}

// The printer page is the template's paper with no margins of its own: the template places
// everything itself, measured from the paper's corner.
void setUpPage(QPrinter& printer, const Template& tpl)
{
    // ExactMatch keeps Qt from replacing the ticket's size with a standard size close to it.
    const QSizeF paper = tpl.paperSize();
    const QPageSize size(paper, QPageSize::Millimeter, QStringLiteral("Ticket"), QPageSize::ExactMatch);
    // Portrait always: a custom page size keeps the width and height it is given.
    const QPageLayout layout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setPageLayout(layout);
    // Puts the painter's origin at the paper's corner instead of the printable area's, as render
    // expects.
    printer.setFullPage(true);
}

Qt::Alignment horizontal(Alignment a)
{
    switch (a) {
    case Alignment::Center:
        return Qt::AlignHCenter;
    case Alignment::Right:
        return Qt::AlignRight;
    case Alignment::Left:
        break;
    }
    return Qt::AlignLeft;
}

} // namespace

void Renderer::setPrintDialogHook(PrintDialogHook hook)
{
    printState().dialogHook = std::move(hook);
}

void Renderer::setPrintRedirect(const QString& pdfPath)
{
    printState().redirect = pdfPath;
}

PrintJob Renderer::lastPrintJob()
{
    return printState().lastJob;
}

// Answers are not searched again, so a value that itself contains "[B]" is printed as it is. With
// A answered by 7, "[[A]] [B" becomes "[7] [B": only a closed pair with a name between its
// brackets is replaced.
QString Renderer::substitute(const QString& text, const Values& values)
{
    // The same pattern as in variablesIn; if the two differ, names are listed that are not
    // replaced, or the reverse.
    static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]\\r\\n]+)\\]"));
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        if (values)
            out += values(m.captured(1));
        last = m.capturedEnd();
    }
    // The rest behind the last match, which is the whole text when nothing matched.
    out += QStringView(text).mid(last);
    return out;
}

void Renderer::render(QPainter& painter, const Template& tpl, const Values& values, double dotsPerMm) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Items are placed relative to the content area. With a left margin of 4 mm, an item at x = 10
    // starts 14 mm from the paper's edge, which is 112 dots at 8 dots per mm.
    const QPointF origin = tpl.contentRect().topLeft();
    // On a 600 dpi printer drawn at 600 / 25.4 dots per mm, fontScale is 1. A preview drawn at 192
    // dpi on a 96 dpi screen gets 2, so a 9 point font is set as 18.
    const int deviceDpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    // Points are 1/72 inch; the device converts points with its own resolution, which may differ
    // from the scale the page is drawn at (a zoomed preview).
    const double fontScale = dotsPerMm * 25.4 / (deviceDpi > 0 ? deviceDpi : 96);

    for (const Item& item : tpl.items()) {
        if (item.kind == Item::Kind::Text) {
            const QString text = substitute(item.text, values);
            // Tested after the substitution, so a field made up only of unanswered variables draws
            // nothing, not even a code.
            if (text.isEmpty())
                continue;
            const QRectF frame((origin + item.rect.topLeft()) * dotsPerMm, item.rect.size() * dotsPerMm);
            if (item.qrCode) {
                qr::Code::encode(text).paint(painter, frame);
                continue;
            }
            QFont font(item.fontFamily.isEmpty() ? defaultFontFamily() : item.fontFamily);
            // Qt requires a point size above 0; the lower limit holds even at a tiny zoom.
            font.setPointSizeF(std::max(0.5, item.fontSize * fontScale));
            font.setBold(item.bold);
            painter.setFont(font);
            painter.setPen(Qt::black);
            int flags = int(horizontal(item.alignment)) | Qt::AlignTop;
            if (item.wordWrap)
                flags |= Qt::TextWordWrap;
            painter.drawText(frame, flags, text);
        } else {
            QPen pen(Qt::black);
            // At least one dot wide, so thin lines survive a small scale: 0.3 mm at 2 dots per mm
            // would be 0.6. The flat cap ends the line exactly at its end points.
            pen.setWidthF(std::max(item.lineWidth * dotsPerMm, 1.0));
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLine(
                QLineF((origin + item.line.p1()) * dotsPerMm, (origin + item.line.p2()) * dotsPerMm));
        }
    }
    painter.restore();
}

// Expects a printer whose page is already set up, because begin() starts the page with the layout
// it finds.
void Renderer::paintOnPrinter(QPrinter& printer, const Template& tpl, const Values& values) const
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (printer.outputFormat() == QPrinter::PdfFormat)
            throw PrintError(QStringLiteral("无法写入文件“%1”，打印小票失败!")
                                 .arg(QDir::toNativeSeparators(printer.outputFileName())));
        throw PrintError(QStringLiteral("无法使用打印机“%1”，打印小票失败!").arg(printer.printerName()));
    }
    render(painter, tpl, values, printer.resolution() / 25.4);
    // Ended explicitly because a failure to finish the job shows up only here, and the painter's
    // destructor could not report it.
    if (!painter.end())
        throw PrintError(QStringLiteral("打印小票失败!"));
}

bool Renderer::print(const Template& tpl, const Values& values) const
{
    const PrintOptions& options = tpl.printOptions();
    // Recorded before the printer is looked up, so a call that throws leaves its own record with
    // printed false, not the one of the call before.
    PrintJob job;
    job.printerName = options.printerName;
    job.copies = std::clamp(options.copies, 1, Template::MaxCopies);
    printState().lastJob = job;

    QPrinter printer(QPrinter::HighResolution);
    // A redirected job skips the printer lookup, so it also works on a machine without printers.
    const QString redirect = printState().redirect;
    if (!redirect.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(redirect);
    } else {
        const QPrinterInfo info = options.printerName.isEmpty()
                                      ? QPrinterInfo::defaultPrinter()
                                      : QPrinterInfo::printerInfo(options.printerName);
        if (info.isNull()) {
            if (options.printerName.isEmpty())
                throw PrintError(QStringLiteral("没有可用的打印机，请先安装打印机并设为默认打印机。"));
            throw PrintError(
                QStringLiteral("找不到小票模板指定的打印机“%1”，请在“自定义小票格式”中重新选择打印机。")
                    .arg(options.printerName));
        }
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(info.printerName());
    }
    // Set after the printer is chosen and before the dialog opens, so the dialog starts from the
    // template's page and copies.
    setUpPage(printer, tpl);
    printer.setCopyCount(job.copies);

    if (options.showDialog) {
        // Stored before the dialog runs, so a cancelled job reads as dialogShown true and printed
        // false.
        job.dialogShown = true;
        printState().lastJob = job;
        if (!showPrintDialog(printer))
            return false;
    }
    paintOnPrinter(printer, tpl, values);
    job.printed = true;
    printState().lastJob = job;
    return true;
}

// Uses only the page and the items: printer name, copies, dialog and redirect play no part, and
// lastPrintJob keeps its value.
void Renderer::printToPdf(const Template& tpl, const Values& values, const QString& pdfPath) const
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    setUpPage(printer, tpl);
    paintOnPrinter(printer, tpl, values);
}

QImage Renderer::renderImage(const Template& tpl, const Values& values, int dpi) const
{
    dpi = std::clamp(dpi, 10, 1200);
    const double dotsPerMm = dpi / 25.4;
    const QSizeF paper = tpl.paperSize();
    // Rounded up so that a part of a pixel at the edge is not cut off: 80 mm at 203 dpi is 639.4
    // dots and gives 640 pixels.
    QImage image(std::max(1, qCeil(paper.width() * dotsPerMm)),
                 std::max(1, qCeil(paper.height() * dotsPerMm)), QImage::Format_RGB32);
    // Gives the image the resolution it is drawn at, so that render arrives at a font scale of 1.
    // It has to be set before render reads the device's dpi.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    render(painter, tpl, values, dotsPerMm);
    // The painter must let go of the image before it is handed to the caller.
    painter.end();
    return image;
}

} // namespace report
