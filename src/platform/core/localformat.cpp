/*
 * Turns dates and numbers into fixed text forms and reads typed numbers back, independent of the
 * computer's regional settings. The two readers report bad input differently: toNumber() returns
 * nothing, wholeNumber() throws.
 */
#include "core/localformat.h"

#include "core/error.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace core::fmt {

QString shortDate(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString dateTime(const QDateTime& dt)
{
    // The comparison includes milliseconds: half a second past midnight is still written in full,
    // as 00:00:00.
    if (dt.time() == QTime(0, 0))
        return shortDate(dt.date());
    return dateTimeFull(dt);
}

QString dateTimeFull(const QDateTime& dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString number(double v)
{
    // Also catches negative zero, which would otherwise come out as "-0".
    if (v == 0)
        return QStringLiteral("0");
    const QString general = QString::number(v, 'g', 15);
    const qsizetype e = general.indexOf(QLatin1Char('e'));
    if (e < 0 || !std::isfinite(v)) // no exponent, or "inf" / "nan"
        return general;
    // "d.ddde±x": the significant digits with the point moved, padded with zeros.
    const bool negative = general.startsWith(QLatin1Char('-'));
    QString digits = general.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.remove(QLatin1Char('.'));
    // For 0.000015 the general form is "1.5e-05": digits "15", point -5 + 1 = -4, so four zeros
    // follow "0." and the result is "0.000015".
    const int point = general.mid(e + 1).toInt() + 1; // digits before the point
    QString plain;
    if (point <= 0)
        plain = QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    else if (point >= digits.size())
        plain = digits + QString(point - digits.size(), QLatin1Char('0'));
    else
        plain = digits.left(point) + QLatin1Char('.') + digits.mid(point);
    return negative ? QLatin1Char('-') + plain : plain;
}

std::optional<double> toNumber(const QString& text)
{
    static const QLocale c = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return l;
    }();
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double v = c.toDouble(text, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

int wholeNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    const QStringView digits = QStringView(text).mid(i);
    bool ok = !digits.isEmpty();
    for (qsizetype k = 0; ok && k < digits.size(); ++k) {
        const QChar c = digits.at(k);
        // A sign counts only in first place and with something after it, so "-" alone fails.
        const bool sign = k == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-')) && digits.size() > 1;
        ok = sign || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
    // Read as 64 bits first: "2147483648" parses and is then refused by the range check, while a
    // longer number already clears ok.
    const qlonglong v = ok ? digits.toLongLong(&ok) : 0;
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw Error(QStringLiteral("'%1'不是有效的整数").arg(text));
    return int(v);
}

} // namespace core::fmt
