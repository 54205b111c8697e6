/*
 * Works out from a statement's text which column each named parameter belongs to, and turns a
 * value into the form that column's kind stores. The statement is read with regular expressions,
 * not parsed: an insert with a values list is paired by position, anything else is searched for
 * comparisons and assignments. The conversion knows nothing of statements; it goes by the kind it
 * is given and uses the column name only in its error messages.
 */
#include "jet/binding.h"

#include "core/localformat.h"
#include "jet/error.h"
#include "jet/translator.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace jet {

namespace {
// One capture group, so every pattern built on it counts its own groups after this one. A dot is
// not in the set: from "T.Name = :p" only "Name" is captured.
const QString kIdent = QStringLiteral("([\\w\\x{4e00}-\\x{9fff}\\[\\]]+)");

// "[Name]" and "T.Name" both give "Name".
QString bare(QString name)
{
    name = name.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1) : name;
}

// Splits at commas outside parentheses: ":a, f(:b, 1), :c" gives three parts, the middle one
// "f(:b, 1)". An empty text gives one empty part, not an empty list.
QStringList splitTopLevel(const QString& s)
{
    QStringList parts;
    int depth = 0;
    QString cur;
    for (const QChar c : s) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            parts << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur.trimmed();
    return parts;
}
} // namespace

ParameterTargets ParameterTargets::of(const QString& sql)
{
    ParameterTargets t;
    // The values group is greedy up to the last parenthesis, so calls inside the list stay whole.
    // An "insert ... select" does not match and goes on to the patterns below.
    static const QRegularExpression insert(
        QStringLiteral("^\\s*insert\\s+into\\s+") + kIdent +
            QStringLiteral("\\s*\\(([^)]*)\\)\\s*values\\s*\\((.*)\\)\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch m = insert.match(sql);
    if (m.hasMatch()) {
        t.table = bare(m.captured(1));
        const QStringList cols = splitTopLevel(m.captured(2));
        const QStringList vals = splitTopLevel(m.captured(3));
        for (int i = 0; i < cols.size() && i < vals.size(); ++i) {
            // For "insert into T(a, b) values(:x, 5)" only x gets a target, column a. A parameter
            // inside a call such as f(:b) gets none.
            if (vals[i].startsWith(QLatin1Char(':')))
                t.columnOf.insert(vals[i].mid(1), bare(cols[i]));
        }
        return t;
    }
    static const QRegularExpression table(QStringLiteral("\\b(?:update|from|into)\\s+") + kIdent,
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    // Only the first match counts, so a statement over several tables reports the one named first.
    m = table.match(sql);
    if (m.hasMatch())
        t.table = bare(m.captured(1));
    static const QRegularExpression compare(
        kIdent + QStringLiteral("\\s*(=|<>|>=|<=|>|<|\\blike\\b)\\s*:(\\w+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // "set a = :p where b >= :q" gives p the column a and q the column b. A parameter compared
    // more than once keeps the last column found.
    for (auto it = compare.globalMatch(sql); it.hasNext();) {
        const auto cm = it.next();
        // A pattern for "like" is text whatever the column holds.
        if (cm.captured(2).compare(QLatin1String("like"), Qt::CaseInsensitive) != 0)
            t.columnOf.insert(cm.captured(3), bare(cm.captured(1)));
    }
    return t;
}

QVariant convertForColumn(const QVariant& value, Kind kind, const QString& column)
{
    if (value.isNull())
        return QVariant();
    const int type = value.typeId();
    if (type == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        // Fractions of a second are dropped. For the number kinds the value falls through and is
        // returned unchanged.
        if (kind == Kind::DateTime || kind == Kind::Text || kind == Kind::Unknown)
            return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    if (type == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    if (type != QMetaType::QString) {
        if (kind == Kind::Text)
            return value.toString();
        // The value already has a type, so no range or form is checked here.
        return value;
    }

    const QString text = value.toString();
    const QString trimmed = text.trimmed();
    switch (kind) {
    case Kind::Text:
    case Kind::Unknown:
        return text;
    case Kind::Number:
    case Kind::Whole:
    case Kind::AutoNumber: {
        if (trimmed.isEmpty())
            return QVariant();
        const std::optional<double> number = core::fmt::toNumber(trimmed);
        if (!number)
            throw Error(
                QStringLiteral("数据类型不匹配：字段“%1”只能接受数字，不能接受“%2”。").arg(column, text));
        const double v = *number;
        if (kind == Kind::Number)
            return v;
        // Tested before the cast, which is undefined for a double out of range. 12.5 and
        // 2147483648 are both refused, 2147483647 is accepted.
        if (v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
            throw Error(
                QStringLiteral("数据类型不匹配：字段“%1”只能接受整数，不能接受“%2”。").arg(column, text));
        return static_cast<qlonglong>(v);
    }
    case Kind::DateTime: {
        if (trimmed.isEmpty())
            return QVariant();
        const QString canon = canonicalDateTime(trimmed);
        if (canon.isEmpty())
            throw Error(
                QStringLiteral("数据类型不匹配：字段“%1”只能接受日期时间，不能接受“%2”。").arg(column, text));
        return canon;
    }
    }
    return text;
}

} // namespace jet
