#include "core/rowsource.h"

#include <utility>

namespace core {

RowSource::~RowSource() = default;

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

bool FindRequest::matches(const QString& fieldText) const
{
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
    return m_rows.mid(offset, count);
}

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

void VectorRowSource::setRows(QVector<QVariantMap> rows)
{
    m_rows = std::move(rows);
}

} // namespace core
