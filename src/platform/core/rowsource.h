#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

namespace core {

// Where the rows of a grid come from. The database layer implements it over a query; the grid
// asks for the row count once, fetches pages of rows as they are shown and takes the footer sums
// from here, so a list of a million rows never has to be read in full.
class RowSource
{
public:
    virtual ~RowSource();
    // Number of rows of the whole result.
    virtual int rowCount() = 0;
    // Rows offset .. offset+count-1, keyed by field name; fewer near the end of the result.
    virtual QVector<QVariantMap> fetch(int offset, int count) = 0;
    // Sum of a field over the whole result; a null QVariant when the source cannot tell.
    virtual QVariant sum(const QString& field);
};

// Rows held in memory: small lists and tests.
class VectorRowSource : public RowSource
{
public:
    VectorRowSource() = default;
    explicit VectorRowSource(QVector<QVariantMap> rows);

    int rowCount() override;
    QVector<QVariantMap> fetch(int offset, int count) override;
    // Sum over the rows whose value is a number (or a text that reads as one); nulls are skipped.
    // A whole number (qlonglong) while every value is a whole number, a double otherwise.
    QVariant sum(const QString& field) override;

    const QVector<QVariantMap>& rows() const;
    void setRows(QVector<QVariantMap> rows);

private:
    QVector<QVariantMap> m_rows;
};

} // namespace core
