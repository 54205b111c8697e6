#pragma once

#include <QString>
#include <QVariant>

namespace grid {

enum class FooterKind {
    None,  // empty footer cell
    Sum,   // the source's sum of the column's field
    Count, // the source's row count
    Text   // the fixed text footerText
};

// One column of a grid as designed. The grid keeps the live width, order and visibility;
// the layout file stores the user's changes to them.
struct ColumnSpec
{
    ColumnSpec();
    ColumnSpec(const QString& title, const QString& field, int width,
               const QString& displayFormat = QString());

    QString title;
    QString field;
    int width = 64;
    // Number picture: "0" a digit always shown, "#" a digit shown when significant, "." the decimal
    // point, "," thousands grouping, quoted text as is ("######000000": at least six digits,
    // zero-padded; "0.00": two decimals). For a date or date-time value a Qt date-time format.
    // Empty: the value as is, date-times as yyyy-MM-dd hh:mm:ss.
    QString displayFormat;
    bool visible = true;
    // A click on the title sorts the loaded rows by this column.
    bool sortable = true;
    FooterKind footer = FooterKind::None;
    // Footer text for FooterKind::Text.
    QString footerText;
    // Picture of the footer value; empty means the column's displayFormat.
    QString footerFormat;
};

// A value that is a number (whole or not) or a whole number, as the engine gives cells.
bool isNumberValue(const QVariant& value);
bool isWholeNumberValue(const QVariant& value);

// The text a cell shows for a value under a display format.
QString formatValue(const QVariant& value, const QString& displayFormat);

// A number written under a number picture (see ColumnSpec::displayFormat).
QString formatNumber(double value, const QString& picture);
QString formatNumber(qlonglong value, const QString& picture);

} // namespace grid
