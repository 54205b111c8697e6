#pragma once

#include "jet/database.h"

#include <QHash>
#include <QString>
#include <QVariant>

namespace jet {

// Where each named parameter of a statement goes: the table and column it is compared with or
// written to. Found from "insert into T(c1,..) values(:p1,..)", "c = :p", "c >= :p", "c like :p" and
// "set c=:p"; a parameter found nowhere has no target and is bound as it is.
struct ParameterTargets
{
    QString table;
    QHash<QString, QString> columnOf; // parameter name without ':' -> column

    static ParameterTargets of(const QString& jetSql);
};

// Converts a bound value to the column's kind, as the old engine did with text it was given:
// numbers and whole numbers from their decimal text, date-times from the station's date forms,
// an empty text to NULL for every kind but text. Throws jet::Error when the text does not fit.
QVariant convertForColumn(const QVariant& value, Kind kind, const QString& column);

} // namespace jet
