#pragma once

// Readers of the exported files for the tests: each gives the rows of cells as texts, and the
// worksheets also the kind and value of each cell.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace exportreaders {

using Rows = QList<QStringList>;

// One worksheet cell read back: kind "label", "rk", "number", "blank" (xls) or "inlineStr", "s", "n"
// (xlsx).
struct SheetCell
{
    int row = 0;
    int col = 0;
    QString kind;
    QVariant value;
};

struct Sheet
{
    QList<SheetCell> cells; // in file order
    Rows rows;              // texts, numbers in their shortest form, blanks empty
    int codepage = -1;
    bool hasGlobals = false;             // xls: the workbook globals before the sheet
    bool startsWithWorksheetBof = false; // xls: the sheet where the globals place it
    bool endsWithEof = false;
    bool rowMajor = true;
    QString sheetName;
    QString error;
};

QByteArray readFile(const QString& path);
// The text of a file: UTF-8 after a byte order mark, GBK (checked through GB18030) otherwise.
// ok is false when the bytes are not valid in that encoding.
QString decodeText(const QByteArray& bytes, bool& utf8, bool& ok);

Rows readTxt(const QString& text);
Rows readCsv(const QString& text);
Rows readHtm(const QString& text, QString& error);
Rows readRtf(const QByteArray& bytes, QString& error);
// The worksheet of an .xls workbook: its compound document opened by xlrd (python3-xlrd), the
// workbook globals checked, the sheet's records read where the globals place it.
Sheet readXls(const QString& path);
// The first worksheet of a workbook through `unzip -p`; strings with OOXML's _xHHHH_ escapes undone.
Sheet readXlsx(const QString& path);

} // namespace exportreaders
