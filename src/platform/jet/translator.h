#pragma once

#include <QDateTime>
#include <QString>

namespace jet {

// Turns the Jet SQL forms the station uses into the engine's dialect:
// "select top N", "delete * from", #date# literals, format(col,'YYYY-MM-DD'|'YYYY-MM'|'YYYY'),
// now(), date(), "<>NULL", "ALTER COLUMN c COUNTER (s,i)", "ADD COLUMN c integer|datetime|string".
// Everything else passes unchanged. `now` gives now() and date() their value.
QString translate(const QString& jetSql, const QDateTime& now);

// A date or date-time text in any of the forms the station writes ("2024-5-1", "2024-05-03",
// "2024-05-03 14:07:09", "2024/5/3 9:07") as "YYYY-MM-DD HH:MM:SS"; empty when it is none.
QString canonicalDateTime(const QString& text);

} // namespace jet
