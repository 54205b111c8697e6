#include "jet/queryrowsource.h"

#include "jet/query.h"

namespace jet {

QueryRowSource::QueryRowSource(jet::Query& query) : m_query(query) {}

int QueryRowSource::rowCount()
{
    return m_query.active() ? m_query.recordCount() : 0;
}

QVector<QVariantMap> QueryRowSource::fetch(int offset, int count)
{
    QVector<QVariantMap> rows;
    if (!m_query.active())
        return rows;
    const QStringList names = m_query.fieldNames();
    for (int i = offset; i < offset + count && m_query.seek(i); ++i) {
        QVariantMap row;
        for (const QString& n : names) {
            const jet::Field f = m_query.field(n);
            // Text fields that hold date-times are shown in the station's date-time form.
            row.insert(n, f.value().typeId() == QMetaType::QString ? QVariant(f.asString()) : f.value());
        }
        rows.append(row);
    }
    return rows;
}

QVariant QueryRowSource::sum(const QString& field)
{
    return m_query.sum(field);
}

} // namespace jet
