/*
 * Turns cell values into the text a grid shows. The type of the value decides the route: dates
 * take a Qt format, while numbers, and text that reads as a number, go through a number picture. A
 * picture is parsed once and cached per thread; the number is then split into integer and decimal
 * digits, and one shared step pads, trims, groups and signs them, so whole and real numbers follow
 * the same rules.
 */
#include "grid/column.h"

#include "core/localformat.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <cmath>

namespace grid {

namespace {

// A parsed number picture: the text before and after the digit placeholders, the minimum
// number of integer digits, the minimum and maximum number of decimals, grouping.
struct Picture
{
    QString prefix;
    QString suffix;
    int minInt = 0;
    int minDec = 0;
    int maxDec = 0;
    bool grouping = false;
    // Stays false for a picture without placeholders; formatNumber() then ignores the picture, its
    // text included.
    bool hasDigits = false;
};

// Reads the picture in one pass, as text before, within and after the digits. "#,##0.00" gives
// grouping, minInt 1, minDec 2 and maxDec 2.
Picture parsePicture(const QString& format)
{
    // Only the first section of a "positive;negative;zero" picture is used.
    Picture p;
    bool inDigits = false;
    bool afterDigits = false;
    bool inDecimals = false;
    bool seenZero = false;
    QChar quote;
    for (const QChar c : format) {
        // Within quotes every character is literal, even ';' or '0', until the same quote
        // character comes again.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (afterDigits ? p.suffix : p.prefix).append(c);
            continue;
        }
        if (c == u';')
            break;
        if (c == u'"' || c == u'\'') {
            quote = c;
            if (inDigits) {
                inDigits = false;
                afterDigits = true;
            }
            continue;
        }
        // Once the digits have ended, '.' and ',' are plain text, so "0 kg." has the suffix "
        // kg.". A later '0' or '#' still counts as a digit position.
        const bool placeholder = c == u'0' || c == u'#' || ((c == u'.' || c == u',') && !afterDigits);
        if (placeholder) {
            inDigits = true;
            p.hasDigits = true;
            if (c == u'.') {
                inDecimals = true;
            } else if (c == u',') {
                if (!inDecimals)
                    p.grouping = true;
            } else if (inDecimals) {
                // The last '0' fixes the minimum: "0.0#" gives maxDec 2 and minDec 1.
                ++p.maxDec;
                if (c == u'0')
                    p.minDec = p.maxDec;
            } else if (c == u'0') {
                seenZero = true;
                ++p.minInt;
            } else if (seenZero) {
                // "0#": a # after the first 0 still counts as a mandatory digit position.
                ++p.minInt;
            }
            continue;
        }
        if (inDigits) {
            inDigits = false;
            afterDigits = true;
        }
        (afterDigits ? p.suffix : p.prefix).append(c);
    }
    return p;
}

// Expects bare digits without a sign. A comma goes before each digit that has a multiple of three
// digits from itself to the end: "1234567" becomes "1,234,567".
QString group(const QString& digits)
{
    QString out;
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out.append(u',');
        out.append(digits.at(i));
    }
    return out;
}

// Integer and decimal digits (both without sign) into the picture.
QString assemble(const Picture& p, bool negative, QString intDigits, QString decDigits)
{
    // Drops trailing zeros that only a '#' stands for: 1.50 under "0.0#" becomes "1.5".
    while (decDigits.size() > p.minDec && decDigits.endsWith(u'0'))
        decDigits.chop(1);
    // Without a "0" before the point a zero integer part is not written: "#.##" shows 0.5 as ".5".
    if (intDigits == QLatin1String("0") && p.minInt == 0)
        intDigits.clear();
    if (intDigits.size() < p.minInt)
        intDigits = QString(p.minInt - intDigits.size(), u'0') + intDigits;
    // Grouping follows the padding, so that added zeros are grouped too: 5 under "0,000" becomes
    // "0,005".
    if (p.grouping)
        intDigits = group(intDigits);
    QString body = intDigits;
    if (!decDigits.isEmpty())
        body += u'.' + decDigits;
    // The sign depends on the digits shown, not on the value: -0.001 under "0.00" gives "0.00",
    // not "-0.00". A sign that is kept stands after the prefix, as in "$-5".
    bool zero = true;
    for (const QChar c : body)
        if (c.isDigit() && c != u'0')
            zero = false;
    return p.prefix + ((negative && !zero) ? QStringLiteral("-") : QString()) + body + p.suffix;
}

// The parsed picture of a format: a list shows the same few pictures in every row, and an export
// writes a million of them.
const Picture& pictureOf(const QString& format)
{
    // One cache per thread needs no lock. The returned reference holds only until the next call on
    // the same thread, which may insert into the cache or empty it.
    thread_local QHash<QString, Picture> parsed;
    auto it = parsed.constFind(format);
    if (it == parsed.constEnd()) {
        // Emptying the cache bounds its size when many different pictures are used.
        if (parsed.size() > 64)
            parsed.clear();
        it = parsed.insert(format, parsePicture(format));
    }
    return it.value();
}

} // namespace

ColumnSpec::ColumnSpec() = default;

ColumnSpec::ColumnSpec(const QString& title, const QString& field, int width, const QString& displayFormat)
    : title(title), field(field), width(width), displayFormat(displayFormat)
{
}

QString formatNumber(double value, const QString& picture)
{
    const Picture& p = pictureOf(picture);
    if (!p.hasDigits || !std::isfinite(value))
        return core::fmt::number(value);
    const bool negative = value < 0;
    double a = std::fabs(value);
    // Round half away from zero at the last decimal shown.
    const double scale = std::pow(10.0, p.maxDec);
    // Rounding by scaling turns 2.5 under "0" into 3. From 1e15 on the scaled value nears the
    // limit up to which a double holds whole numbers exactly, about 9e15, so the step is left out.
    if (a * scale < 1e15)
        a = std::round(a * scale) / scale;
    // The 'f' form never uses an exponent, and it has no point when maxDec is 0.
    const QString fixed = QString::number(a, 'f', p.maxDec);
    const qsizetype dot = fixed.indexOf(u'.');
    const QString intDigits = dot < 0 ? fixed : fixed.left(dot);
    const QString decDigits = dot < 0 ? QString() : fixed.mid(dot + 1);
    return assemble(p, negative, intDigits, decDigits);
}

QString formatNumber(qlonglong value, const QString& picture)
{
    const Picture& p = pictureOf(picture);
    if (!p.hasDigits)
        return QString::number(value);
    const bool negative = value < 0;
    // The sign is cut from the text instead of negating the value, because the lowest qlonglong
    // has no positive counterpart.
    QString digits = QString::number(value);
    if (negative)
        digits.remove(0, 1);
    // A whole number has only the mandatory decimals, all zero: 5 becomes "5.00" under "0.00" and
    // "5" under "0.##".
    return assemble(p, negative, digits, QString(p.minDec, u'0'));
}

// Goes by the stored type, not the value: a double of 3.0 and the text "3" are not whole numbers
// here, and neither is a bool.
bool isWholeNumberValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isNumberValue(const QVariant& value)
{
    const int t = value.typeId();
    return isWholeNumberValue(value) || t == QMetaType::Double || t == QMetaType::Float;
}

QString formatValue(const QVariant& value, const QString& displayFormat)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(displayFormat.isEmpty() ? QStringLiteral("yyyy-MM-dd hh:mm:ss")
                                                                   : displayFormat);
    case QMetaType::QDate:
        return value.toDate().toString(displayFormat.isEmpty() ? QStringLiteral("yyyy-MM-dd")
                                                               : displayFormat);
    case QMetaType::QTime:
        return value.toTime().toString(displayFormat.isEmpty() ? QStringLiteral("hh:mm:ss") : displayFormat);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return displayFormat.isEmpty() ? value.toString() : formatNumber(value.toLongLong(), displayFormat);
    // Shown without the picture: the upper half of this type's range does not fit the qlonglong
    // that formatNumber() takes.
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return displayFormat.isEmpty() ? core::fmt::number(value.toDouble())
                                       : formatNumber(value.toDouble(), displayFormat);
    default:
        break;
    }
    const QString text = value.toString();
    if (displayFormat.isEmpty())
        return text;
    // A number that arrives as text (the database keeps some values as text) still takes the picture;
    // any other text is shown as it is.
    const QString t = text.trimmed();
    bool ok = false;
    // Whole numbers are tried first so that long digit strings keep every digit, which a double
    // could not hold beyond about 15 to 17.
    const qlonglong whole = t.toLongLong(&ok);
    if (ok)
        return formatNumber(whole, displayFormat);
    const double real = t.toDouble(&ok);
    if (ok)
        return formatNumber(real, displayFormat);
    return text;
}

} // namespace grid
