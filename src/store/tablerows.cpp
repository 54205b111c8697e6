/*
 * Edits rows of a table without a key by using all of a row's old values as its address. A change
 * first counts the rows that match: none is an error, one is changed by a plain statement, and
 * several go through a delete and reinsertion inside a transaction. The WHERE text and its bound
 * values are built by two methods that have to agree on the parameter numbers.
 */
#include "store/tablerows.h"

#include "core/error.h"
#include "jet/binding.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"

namespace store {

namespace {
QString param(int n)
{
    return QStringLiteral("str%1").arg(n);
}

const QString kGone = QStringLiteral("找不到这一行记录，它可能已被别处修改或删除，请点“刷新”后再试。");
} // namespace

TableRows TableRows::readAll(jet::Query& open)
{
    TableRows t;
    t.fields = open.fieldNames();
    t.kinds = open.fieldKinds();
    for (; !open.eof(); open.next())
        t.rows << open.row();
    return t;
}

KeylessRows::KeylessRows(jet::Query& query, const QString& table, const QStringList& fields,
                         const QVector<jet::Kind>& kinds)
    : m_query(query), m_table(table), m_fields(fields), m_kinds(kinds)
{
}

QString KeylessRows::match(const QVector<QVariant>& stored, int first) const
{
    QStringList terms;
    for (int i = 0; i < m_fields.size(); ++i) {
        // In SQL a comparison with NULL is not true even for a NULL column, so an empty value
        // needs "is null" and takes no parameter.
        if (stored.value(i).isNull())
            terms << m_fields[i] + QStringLiteral(" is null");
        else
            terms << m_fields[i] + QStringLiteral("=:") + param(first + i);
    }
    return QStringLiteral(" where ") + terms.join(QStringLiteral(" and "));
}

void KeylessRows::bindMatch(jet::Statement& s, const QVector<QVariant>& stored, int first) const
{
    // Has to skip the same columns as match(). With three fields, first = 4 and the second value
    // NULL, the text holds :str4 and :str6, and str5 is neither written nor bound.
    for (int i = 0; i < m_fields.size(); ++i) {
        if (!stored.value(i).isNull())
            s.bind(param(first + i), stored[i]);
    }
}

QVector<QVariant> KeylessRows::storedForm(const QVector<QVariant>& values) const
{
    // A short list is padded: a missing value converts as an invalid QVariant and a missing kind
    // as Unknown, so the result has one entry per field.
    QVector<QVariant> out;
    for (int i = 0; i < m_fields.size(); ++i)
        out << jet::convertForColumn(values.value(i), m_kinds.value(i, jet::Kind::Unknown), m_fields[i]);
    return out;
}

void KeylessRows::insertRaw(const QVector<QVariant>& values)
{
    QStringList marks;
    for (int i = 0; i < m_fields.size(); ++i)
        marks << QLatin1Char(':') + param(i + 1);
    jet::Statement s(m_query, QStringLiteral("insert into ") + m_table + QLatin1Char('(') +
                                  m_fields.join(QLatin1Char(',')) + QStringLiteral(") values(") +
                                  marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    for (int i = 0; i < m_fields.size(); ++i)
        s.bind(param(i + 1), values.value(i));
    s.execute();
}

QVector<QVariant> KeylessRows::insert(const QVector<QVariant>& values)
{
    // Converted before the insert, so a value that cannot be converted throws while the table is
    // still untouched.
    const QVector<QVariant> out = storedForm(values);
    insertRaw(values);
    return out;
}

int KeylessRows::countMatching(const QVector<QVariant>& stored)
{
    jet::Statement s(m_query, QStringLiteral("select count(*) as 行数 from ") + m_table + match(stored, 1));
    bindMatch(s, stored, 1);
    return s.open().field(QStringLiteral("行数")).asInteger();
}

QVector<QVariant> KeylessRows::update(const QVector<QVariant>& stored, const QVector<QVariant>& values)
{
    // The conversion comes before any statement, as a rebuild would otherwise have deleted rows by
    // the time a bad value is found.
    const QVector<QVariant> out = storedForm(values);
    const int found = countMatching(stored);
    if (found == 0)
        throw core::Error(kGone);
    if (found > 1) {
        rebuild(stored, &values);
        return out;
    }
    QStringList sets;
    for (int i = 0; i < m_fields.size(); ++i)
        sets << m_fields[i] + QStringLiteral("=:") + param(i + 1);
    // The SET list uses str1 to strN, so the WHERE part starts at N+1; with three fields the old
    // values are str4 to str6. Shared numbers would give one parameter both an old and a new
    // value.
    const int first = m_fields.size() + 1;
    jet::Statement s(m_query, QStringLiteral("UPDATE ") + m_table + QStringLiteral(" SET ") +
                                  sets.join(QLatin1Char(',')) + match(stored, first));
    for (int i = 0; i < m_fields.size(); ++i)
        s.bind(param(i + 1), values.value(i));
    bindMatch(s, stored, first);
    s.execute();
    return out;
}

void KeylessRows::remove(const QVector<QVariant>& stored)
{
    const int found = countMatching(stored);
    if (found == 0)
        throw core::Error(kGone);
    if (found > 1) {
        rebuild(stored, nullptr);
        return;
    }
    jet::Statement s(m_query, QStringLiteral("delete from ") + m_table + match(stored, 1));
    bindMatch(s, stored, 1);
    s.execute();
}

void KeylessRows::rebuild(const QVector<QVariant>& stored, const QVector<QVariant>* replacement)
{
    // Spans the reading, the deletion and the reinsertion; commit comes after the last row is
    // back.
    jet::Transaction transaction(m_query.connectionString());
    QVector<QVector<QVariant>> rows;
    {
        jet::Statement s(m_query, QStringLiteral("select * from ") + m_table + match(stored, 1));
        bindMatch(s, stored, 1);
        rows = TableRows::readAll(s.open()).rows;
    }
    // The row edited is the one with exactly the values read, letter case included.
    const auto same = [](const QVector<QVariant>& a, const QVector<QVariant>& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            // NULL and an empty text count as different here, and two NULLs as equal.
            if (a[i].isNull() != b[i].isNull() || (!a[i].isNull() && a[i] != b[i]))
                return false;
        }
        return true;
    };
    // Stays 0 when no row equals `stored` exactly, so the first matching row is then taken as the
    // edited one.
    qsizetype edited = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (same(rows[r], stored)) {
            edited = r;
            break;
        }
    }
    {
        jet::Statement s(m_query, QStringLiteral("delete from ") + m_table + match(stored, 1));
        bindMatch(s, stored, 1);
        s.execute();
    }
    // The rows return in the order read, the replacement in the edited row's place. For a deletion
    // `replacement` is null and that row is left out.
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r != edited)
            insertRaw(rows[r]);
        else if (replacement)
            insertRaw(*replacement);
    }
    transaction.commit();
}

} // namespace store
