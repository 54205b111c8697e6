#pragma once

#include "report/template.h"

#include <QImage>
#include <QString>
#include <functional>

class QPainter;
class QPrinter;
class QWidget;

namespace report {

// Answers a variable of a template by name; an empty answer (or no callback) prints nothing.
using Values = std::function<QString(const QString& variableName)>;

// A printer that cannot be reached: the one the template names is not installed, or there is none.
class PrintError : public core::Error
{
public:
    using core::Error::Error;
};

// What the last call of Renderer::print sent out, for the callers' tests.
struct PrintJob
{
    QString printerName; // as the template names it; empty for the default printer
    int copies = 1;
    bool dialogShown = false;
    bool printed = false; // false when the printer dialog was cancelled
};

// Draws ticket templates with QPainter onto a printer, a PDF file or an image.
class Renderer
{
public:
    // Shows the printer dialog for a print job; returns false when the user cancels.
    // The default shows QPrintDialog; tests install their own so that nothing modal appears.
    using PrintDialogHook = std::function<bool(QPrinter& printer)>;

    // Replaces the printer dialog; an empty hook restores QPrintDialog.
    static void setPrintDialogHook(PrintDialogHook hook);
    // Sends every print() to this PDF file instead of a printer (tests); empty restores printing.
    static void setPrintRedirect(const QString& pdfPath);
    static PrintJob lastPrintJob();

    // "[名称]" replaced by the answer of values; names without an answer become empty.
    static QString substitute(const QString& text, const Values& values);

    // Prints with the template's options: its printer (the default printer when it names none),
    // its number of copies and, when asked, the printer dialog. Returns false when the dialog was cancelled.
    // Throws PrintError when the printer is not available.
    bool print(const Template& tpl, const Values& values) const;
    // Writes one page of the template's paper size into a PDF file; throws PrintError when it cannot.
    void printToPdf(const Template& tpl, const Values& values, const QString& pdfPath) const;
    // The page as a picture at the given resolution, white paper.
    QImage renderImage(const Template& tpl, const Values& values, int dpi) const;

    // Draws the page onto a painter whose origin is the paper's top-left corner, dotsPerMm device
    // pixels to the millimetre. Fonts are sized for the painter's device.
    void render(QPainter& painter, const Template& tpl, const Values& values, double dotsPerMm) const;

private:
    void paintOnPrinter(QPrinter& printer, const Template& tpl, const Values& values) const;
};

} // namespace report
