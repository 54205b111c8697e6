#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The station's date and number forms: year first, 24-hour clock, no thousands separator.
namespace core::fmt {

// "yyyy-MM-dd", the system's short date form.
QString shortDate(const QDate& d);
// "yyyy-MM-dd hh:mm:ss", the system's date-time form; a time of exactly midnight shows the date alone.
QString dateTime(const QDateTime& dt);
// "yyyy-MM-dd hh:mm:ss" always, as statements bind date-times.
QString dateTimeFull(const QDateTime& dt);
// Shortest general decimal form with up to 15 significant digits: 15, 15.5, 0.1.
QString number(double v);

} // namespace core::fmt
