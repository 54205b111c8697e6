#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

// The station's date and number forms: year first, 24-hour clock, no thousands separator.
namespace core::fmt {

// "yyyy-MM-dd", the system's short date form.
QString shortDate(const QDate& d);
// "yyyy-MM-dd hh:mm:ss", the system's date-time form; a time of exactly midnight shows the date alone.
QString dateTime(const QDateTime& dt);
// "yyyy-MM-dd hh:mm:ss" always, as statements bind date-times.
QString dateTimeFull(const QDateTime& dt);
// Shortest general decimal form with up to 15 significant digits, written out without an exponent:
// 15, 15.5, 0.1, 1000000000000000.
QString number(double v);
// The number a text holds: an optional sign, digits with a decimal point, an optional exponent. No
// thousands separator, no blanks, nothing else; nothing either for a value beyond the largest number.
std::optional<double> toNumber(const QString& text);
// The whole number a text holds, read as the standard conversion of typed numbers reads it: blanks
// before it, an optional sign, decimal digits, nothing after them, within the 32-bit range ("12",
// " 12", "-3", "007"). Throws core::Error "'12a'不是有效的整数" for any other text, the empty one
// included.
int wholeNumber(const QString& text);

} // namespace core::fmt
