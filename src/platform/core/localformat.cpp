#include "core/localformat.h"

namespace core::fmt {

QString shortDate(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

QString dateTime(const QDateTime& dt)
{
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
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'g', 15);
}

} // namespace core::fmt
