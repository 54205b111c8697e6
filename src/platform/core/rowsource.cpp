/*
 * Supplies the fallback behaviour of a row source, the storage for raw value batches, the text
 * comparison for finds and a source held in memory. The default stream() pulls pages through
 * fetch() and uses FieldReader to turn each map into a list of values in the order of the
 * requested fields. Sorting, finding and raw streaming are optional: the defaults do nothing, so
 * callers ask canSort(), canFind() or streamsRaw() first.
 */
#include "core/rowsource.h"

#include <algorithm>
#include <utility>

namespace core {

RowSource::~RowSource() = default;

void RowSource::expectSums(const QStringList&) {}

QVariant RowSource::sum(const QString& field)
{
    Q_UNUSED(field);
    return {};
}

bool RowSource::canSort() const
{
    return false;
}

void RowSource::sort(const QString& field, Qt::SortOrder order)
{
    Q_UNUSED(field);
    Q_UNUSED(order);
}

bool RowSource::canFind() const
{
    return false;
}

// The default answer -1 looks the same as a search without a match; canFind() tells the two apart.
int RowSource::find(const FindRequest& request)
{
    Q_UNUSED(request);
    return -1;
}

void RowSource::rowRemoved(int row)
{
    Q_UNUSED(row);
}

namespace {

// Rows read by the default stream() in one fetch().
constexpr int StreamPageRows = 2000;

// The values of some fields in rows given as maps. The rows of one source have the same keys in the
// same order, so the places found in one row serve the next: a walk along the row instead of a search
// per field. A row with other keys is searched afresh.
class FieldReader
{
public:
    explicit FieldReader(const QStringList& fields) : m_fields(fields) {}

    // The caller reuses `values` from row to row and the sink may have moved it away, so its size
    // is set again each time. The first row with any keys differs in size from the empty m_keys
    // and therefore goes to learn().
    void read(const QVariantMap& row, QVector<QVariant>& values)
    {
        values.resize(m_fields.size());
        if (row.size() != m_keys.size() || !walk(row, values))
            learn(row, values);
    }

private:
    // Strings that share their data are equal without comparing characters; the length is still
    // checked, since one buffer can back strings of different lengths.
    static bool same(const QString& a, const QString& b)
    {
        return a.constData() == b.constData() ? a.size() == b.size() : a == b;
    }

    // Goes through the row and m_wanted side by side, which needs m_wanted sorted by place. On a
    // key that differs it returns false with `values` partly filled; learn() then writes all of
    // them again.
    bool walk(const QVariantMap& row, QVector<QVariant>& values)
    {
        qsizetype next = 0;
        qsizetype at = 0;
        for (auto it = row.constBegin(); it != row.constEnd() && next < m_wanted.size(); ++it, ++at) {
            if (at != m_wanted.at(next).first)
                continue;
            if (!same(it.key(), m_keys.at(at)))
                return false;
            // Several columns may show one field.
            while (next < m_wanted.size() && m_wanted.at(next).first == at)
                values[m_wanted.at(next++).second] = it.value();
        }
        // Set for each row, because `values` may still hold what the sink left in it.
        for (int c : std::as_const(m_missing))
            values[c] = QVariant();
        return true;
    }

    void learn(const QVariantMap& row, QVector<QVariant>& values)
    {
        m_keys = row.keys();
        m_wanted.clear();
        m_missing.clear();
        for (qsizetype c = 0; c < m_fields.size(); ++c) {
            const qsizetype at = m_keys.indexOf(m_fields.at(c));
            if (at < 0)
                m_missing.append(int(c));
            else
                m_wanted.append({at, int(c)});
            values[c] = row.value(m_fields.at(c));
        }
        // Sorting by place lets walk() pass over the row once. For the fields b, a, b and the row
        // keys a, b the pairs (1,0), (0,1), (1,2) become (0,1), (1,0), (1,2).
        std::sort(m_wanted.begin(), m_wanted.end());
    }

    QStringList m_fields;
    QStringList m_keys;
    QVector<std::pair<qsizetype, int>> m_wanted; // place in the row's keys, field
    QVector<int> m_missing;
};

// Letters A to Z in lower case; every other character as it is.
QString asciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

} // namespace

// The count is taken once, at the start. With 4500 rows and no limit the pages hold 2000, 2000 and
// 500 rows; a limit of 0 hands out none.
qint64 RowSource::stream(const QStringList& fields, const RowSink& take, qint64 limit)
{
    const qint64 total = limit < 0 ? qint64(rowCount()) : std::min<qint64>(limit, rowCount());
    FieldReader reader(fields);
    QVector<QVariant> values;
    qint64 handed = 0;
    while (handed < total) {
        const int want = int(std::min<qint64>(StreamPageRows, total - handed));
        const QVector<QVariantMap> page = fetch(int(handed), want);
        const qsizetype n = std::min<qsizetype>(page.size(), want);
        for (qsizetype r = 0; r < n; ++r) {
            reader.read(page.at(r), values);
            // Counted before the sink is called, so the row on which it stops is part of the
            // result.
            ++handed;
            if (!take(values))
                return handed;
        }
        // A source that gives fewer rows than it counted has no more.
        if (n < want)
            break;
    }
    return handed;
}

bool RowSource::streamsRaw() const
{
    return false;
}

// Returns 0 without calling `take`, just as for an empty result, so streamsRaw() has to be asked
// first.
qint64 RowSource::streamRaw(const QStringList& fields, int rowsPerBatch, const RawSink& take, qint64 limit)
{
    Q_UNUSED(fields);
    Q_UNUSED(rowsPerBatch);
    Q_UNUSED(take);
    Q_UNUSED(limit);
    return 0;
}

QVariant RowSource::rawValue(const RawBatch& batch, qsizetype at, int field) const
{
    Q_UNUSED(batch);
    Q_UNUSED(at);
    Q_UNUSED(field);
    return {};
}

void RawBatch::clear()
{
    m_values.clear();
    // resize(0) keeps the allocated bytes for the next batch, which QByteArray::clear() would give
    // up.
    m_bytes.resize(0);
}

void RawBatch::addMissing()
{
    Value v;
    v.type = Type::Missing;
    v.integer = 0;
    m_values.push_back(v);
}

void RawBatch::addNull()
{
    Value v;
    v.type = Type::Null;
    v.integer = 0;
    m_values.push_back(v);
}

void RawBatch::addInteger(qint64 value)
{
    Value v;
    v.type = Type::Integer;
    v.integer = value;
    m_values.push_back(v);
}

void RawBatch::addReal(double value)
{
    Value v;
    v.type = Type::Real;
    v.real = value;
    m_values.push_back(v);
}

void RawBatch::addBytes(Type type, const char* data, qsizetype size)
{
    Value v;
    v.type = type;
    // An offset is stored instead of a pointer because a later append may move the buffer. Adding
    // "ab" and then "cde" gives offsets 0 and 2, sizes 2 and 3.
    v.bytes.offset = quint32(m_bytes.size());
    v.bytes.size = quint32(size);
    m_bytes.append(data, size);
    m_values.push_back(v);
}

qsizetype RawBatch::size() const
{
    return qsizetype(m_values.size());
}

RawBatch::Type RawBatch::type(qsizetype at) const
{
    return m_values[size_t(at)].type;
}

// The getters check neither the place nor the type: `at` must be below size(), and type() must
// have said Integer here, Real for real(), Text or Blob for bytes().
qint64 RawBatch::integer(qsizetype at) const
{
    return m_values[size_t(at)].integer;
}

double RawBatch::real(qsizetype at) const
{
    return m_values[size_t(at)].real;
}

// The view points into the batch and holds only until the batch is next changed or destroyed.
QByteArrayView RawBatch::bytes(qsizetype at) const
{
    const Value& v = m_values[size_t(at)];
    return QByteArrayView(m_bytes.constData() + v.bytes.offset, qsizetype(v.bytes.size));
}

bool FindRequest::matches(const QString& fieldText) const
{
    // Without this test an empty text would match any field, since each string contains and starts
    // with the empty one.
    if (text.isEmpty())
        return false;
    const QString f = caseSensitive ? fieldText : asciiLower(fieldText);
    const QString t = caseSensitive ? text : asciiLower(text);
    switch (match) {
    case FindMatch::AnyPart:
        return f.contains(t);
    case FindMatch::WholeField:
        return f == t;
    case FindMatch::FromStart:
        return f.startsWith(t);
    }
    return false;
}

VectorRowSource::VectorRowSource(QVector<QVariantMap> rows) : m_rows(std::move(rows)) {}

int VectorRowSource::rowCount()
{
    return int(m_rows.size());
}

QVector<QVariantMap> VectorRowSource::fetch(int offset, int count)
{
    if (offset < 0 || count <= 0 || offset >= m_rows.size())
        return {};
    // mid() cuts the count at the end of the list, which gives the shorter last page.
    return m_rows.mid(offset, count);
}

// Keeps an exact integer total and a double total side by side, and picks one at the end. For 2,
// "3" and 1.5, whole reaches 5 and real 6.5; 1.5 clears integral, so 6.5 is returned. If no value
// is a number the result is a null QVariant, not 0.
QVariant VectorRowSource::sum(const QString& field)
{
    qlonglong whole = 0;
    double real = 0;
    bool integral = true;
    bool any = false;
    for (const QVariantMap& row : std::as_const(m_rows)) {
        const QVariant v = row.value(field);
        if (v.isNull())
            continue;
        const int type = v.typeId();
        if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
            type == QMetaType::Short || type == QMetaType::UShort) {
            whole += v.toLongLong();
            real += v.toDouble();
            any = true;
            continue;
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            continue;
        bool wholeOk = false;
        // Going through the text lets a double without a fraction, such as 2.0, count as whole.
        const qlonglong w = v.toString().trimmed().toLongLong(&wholeOk);
        if (wholeOk)
            whole += w;
        else
            integral = false;
        real += d;
        any = true;
    }
    if (!any)
        return {};
    if (integral)
        return QVariant(whole);
    return QVariant(real);
}

const QVector<QVariantMap>& VectorRowSource::rows() const
{
    return m_rows;
}

// Replaces the list behind any reference obtained from rows(); nothing here announces the change,
// so counts taken earlier have to be asked for again.
void VectorRowSource::setRows(QVector<QVariantMap> rows)
{
    m_rows = std::move(rows);
}

} // namespace core
