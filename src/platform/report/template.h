#pragma once

#include "core/error.h"

#include <QLineF>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace report {

// The family the templates name when nothing else is chosen; installed with the program.
QString defaultFontFamily();

// A template file that cannot be read, parsed or written. The message is shown to the user as it is
// and names the file.
class TemplateError : public core::Error
{
public:
    TemplateError(const QString& path, const QString& message);
    QString path() const;

private:
    QString m_path;
};

enum class Alignment { Left, Center, Right };

// One object of a ticket page. All measures are millimetres, positions counted from the top-left
// corner of the printable area (inside the margins).
struct Item
{
    enum class Kind { Text, Line };

    Kind kind = Kind::Text;

    // Text field: its frame and content. "[名称]" in the text is replaced by the variable's value.
    QRectF rect;
    QString text;
    QString fontFamily = defaultFontFamily();
    double fontSize = 9.0; // points
    bool bold = false;
    Alignment alignment = Alignment::Left;
    bool wordWrap = false;
    // The field's text, variables replaced, drawn as a QR code filling the frame instead of as text
    // (the ticket's check code, "[验票码]").
    bool qrCode = false;

    // Line: from and to, and the pen width.
    QLineF line;
    double lineWidth = 0.3;

    static Item textField(const QRectF& rect, const QString& text);
    static Item lineItem(const QLineF& line, double width = 0.3);

    // The area the item covers, for selection and hit tests.
    QRectF bounds() const;
    void moveBy(double dx, double dy);

    bool operator==(const Item& other) const = default;
};

struct PrintOptions
{
    QString printerName; // empty: the default printer
    int copies = 1;
    bool showDialog = false;

    bool operator==(const PrintOptions& other) const = default;
};

// A ticket page: paper, objects and print options, kept in a ".fr3" file as UTF-8 XML.
class Template
{
public:
    static constexpr int FormatVersion = 1;
    static constexpr int MaxCopies = 99;
    // Largest template file read, in bytes; a ticket's description takes a few kilobytes.
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

    Template();

    // Reads a template file; throws TemplateError naming the file when it is missing, no regular file,
    // larger than MaxFileSize, unreadable or damaged.
    static Template load(const QString& path);
    // Parses the XML of a template; sourceName is the file named in error messages.
    static Template fromXml(const QByteArray& xml, const QString& sourceName);
    QByteArray toXml() const;

    // Writes into a temporary file beside the target and renames it into place, so a failed save
    // leaves the old file as it was. Throws TemplateError naming the file.
    void save(const QString& path) const;

    // The variable names the text fields use, each once, in order of first appearance.
    QStringList variables() const;

    // Paper size and margins in millimetres.
    QSizeF paperSize() const;
    void setPaperSize(const QSizeF& size);
    QMarginsF margins() const;
    void setMargins(const QMarginsF& margins);
    // The printable area inside the margins, in millimetres from the paper's corner.
    QRectF contentRect() const;

    QList<Item>& items();
    const QList<Item>& items() const;

    PrintOptions& printOptions();
    const PrintOptions& printOptions() const;

    bool operator==(const Template& other) const = default;

private:
    QSizeF m_paperSize;
    QMarginsF m_margins;
    QList<Item> m_items;
    PrintOptions m_printOptions;
};

// The names written in square brackets in a text, in order, each once.
QStringList variablesIn(const QString& text);

} // namespace report
