#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <vector>

namespace core {

// How a find compares a field's text with the text looked for.
enum class FindMatch {
    AnyPart,    // the field contains the text
    WholeField, // the field is the text
    FromStart   // the field begins with the text
};

// One question of the find dialog: the first row, from `fromRow` on in the given direction, one of
// whose fields matches the text. A field's text is its value as the grid shows it without a
// display picture (numbers in their shortest form, a date-time at midnight as its date). Without
// `caseSensitive`, the letters A to Z match in either case.
struct FindRequest
{
    QStringList fields;
    QString text;
    int fromRow = 0;
    bool forward = true;
    FindMatch match = FindMatch::AnyPart;
    bool caseSensitive = false;

    // Whether a field's text matches; the one rule for every source.
    bool matches(const QString& fieldText) const;
};

// Values of rows as a database holds them, one after another: a batch read on one thread whose values
// are made on others (see RowSource::streamRaw). Texts and blobs are kept as their bytes.
class RawBatch
{
public:
    enum class Type : quint8 { Missing, Null, Integer, Real, Text, Blob };

    // Empties the batch; its storage is kept for the next rows.
    void clear();
    void addMissing(); // a field the rows do not have
    void addNull();
    void addInteger(qint64 value);
    void addReal(double value);
    void addBytes(Type type, const char* data, qsizetype size); // Text (UTF-8) or Blob

    qsizetype size() const;
    Type type(qsizetype at) const;
    qint64 integer(qsizetype at) const;
    double real(qsizetype at) const;
    QByteArrayView bytes(qsizetype at) const;

private:
    struct Value
    {
        Type type = Type::Null;
        union {
            qint64 integer;
            double real;
            struct
            {
                quint32 offset;
                quint32 size;
            } bytes;
        };
    };
    std::vector<Value> m_values;
    QByteArray m_bytes;
};

// Where the rows of a grid come from. The database layer implements it over a query; the grid
// asks for the row count once, fetches pages of rows as they are shown and takes the footer sums
// from here, so a list of a million rows never has to be read in full.
class RowSource
{
public:
    // Takes one row of a stream: the values of the fields asked for, in their order, to keep (they may
    // be moved from). False stops the stream.
    using RowSink = std::function<bool(QVector<QVariant>& values)>;

    virtual ~RowSource();
    // Number of rows of the whole result.
    virtual int rowCount() = 0;
    // Rows offset .. offset+count-1, keyed by field name; fewer near the end of the result.
    virtual QVector<QVariantMap> fetch(int offset, int count) = 0;
    // Sum of a field over the whole result; a null QVariant when the source cannot tell.
    virtual QVariant sum(const QString& field);
    // The fields whose sums will be asked for after the count: a source that must read its rows to
    // count them reads these sums in the same pass. Asked before rowCount().
    virtual void expectSums(const QStringList& fields);

    // A source that orders and searches all of its rows itself (the database) says so here. The grid
    // then asks for rows as it shows them, in any order, and leaves sorting and finding to the source;
    // otherwise it reads rows from the first on and sorts and finds in the rows it has read.
    virtual bool canSort() const;
    // Orders every row by a field, ties in the order the rows had; an empty field restores the
    // source's own order. fetch() then gives the rows in the new order. Throws core::Error.
    virtual void sort(const QString& field, Qt::SortOrder order);
    virtual bool canFind() const;
    // Index, in the current order, of the first row that matches; -1 when there is none. Throws
    // core::Error.
    virtual int find(const FindRequest& request);
    // The row at `row` of the current order is gone (its record was deleted): later rows move up one.
    virtual void rowRemoved(int row);

    // Every row from the first, in the current order, handed to `take` one at a time as the values of
    // `fields` (a null QVariant for a field the rows do not have), the values as fetch() gives them.
    // Stops when `take` returns false or after `limit` rows (all of them when negative). Returns the
    // number of rows handed. For reading a whole list once (an export): a source over a database reads
    // it with one statement straight through; this default reads pages through fetch(). Throws
    // core::Error.
    virtual qint64 stream(const QStringList& fields, const RowSink& take, qint64 limit = -1);

    // The same rows as raw values, for reading on one thread and making the values on others: a
    // source that can (none by default) says so in streamsRaw(). streamRaw() appends the values of
    // `fields` of each row to a batch and hands it to `take` after every `rowsPerBatch` rows and at
    // the end, with the number of rows in it; `take` may keep the batch's content (swapping in
    // another) and returns false to stop. rawValue() then makes one value as stream() gives it; it
    // is safe to call from any thread for a batch this stream filled. Throws core::Error.
    using RawSink = std::function<bool(RawBatch& batch, int rows)>;
    virtual bool streamsRaw() const;
    virtual qint64 streamRaw(const QStringList& fields, int rowsPerBatch, const RawSink& take,
                             qint64 limit = -1);
    virtual QVariant rawValue(const RawBatch& batch, qsizetype at, int field) const;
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
