/*
 * Rewrites SQL written in the Jet dialect as statements SQLite accepts, and through
 * translateForServer as a form with numbered parameters and to_char calls. The rewriting is
 * textual: regular expressions and small scanners work on the statement, and nothing is parsed or
 * run here. translateForServer runs translate as one of its steps, while withoutOrder and
 * chooseSearchIndexes take statements already translated. Those two look for keywords in a copy
 * whose strings are blanked at equal length, then cut the real text at the same positions. Dates
 * end up as text in one fixed layout, which keeps text comparison in time order.
 */
#include "jet/translator.h"

#include <QRegularExpression>
#include <QVector>

namespace jet {

namespace {

QString quoted(const QString& text)
{
    // replace works in place, so it is given a copy of the const argument. Doubling each inner
    // quote keeps the value from ending the literal early: it's becomes 'it''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// Replaces #...# outside quoted strings by quoted canonical date-times.
QString dateLiterals(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 16);
    // Null outside a string, otherwise the quote character that opened it. Only the same character
    // closes it, so a # or a double quote inside single quotes is copied unchanged.
    QChar quote;
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c == QLatin1Char('#')) {
            const int end = sql.indexOf(QLatin1Char('#'), i + 1);
            // With no closing # indexOf gives -1, and the lone # is copied as ordinary text.
            if (end > i) {
                const QString inner = sql.mid(i + 1, end - i - 1);
                const QString canon = canonicalDateTime(inner);
                // An unreadable literal is kept as text, so the comparison finds nothing instead of
                // everything.
                out += quoted(canon.isEmpty() ? inner.trimmed() : canon);
                // Resumes at the closing #; the loop's increment steps past it, so it cannot open
                // another literal.
                i = end;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The statement with the insides of its quoted strings blanked, positions kept, so that words
// inside a string are not taken for keywords.
QString withoutStrings(const QString& sql)
{
    // Every character inside a string is replaced by exactly one space and the quotes stay.
    // Callers depend on the equal length, since they use positions found here to cut the original
    // statement.
    QString out = sql;
    bool inside = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i] == QLatin1Char('\'')) {
            inside = !inside; // a doubled quote inside a string leaves and enters again
            continue;
        }
        if (inside)
            out[i] = QLatin1Char(' ');
    }
    return out;
}

// A name without its brackets or quotes and without the table in front of it.
QString bareName(QString name)
{
    name = name.trimmed();
    // The table has to go before the brackets. In [t].[c] the whole text also starts with [ and
    // ends with ], so stripping first would leave t].[c instead of c.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.mid(dot + 1);
    if (name.size() >= 2 && ((name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) ||
                             (name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))))
        name = name.mid(1, name.size() - 2);
    return name;
}

QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString typeWord(const QString& column, const QString& word)
{
    // Type words are compared in lower case, and a word not listed becomes TEXT that compares
    // without regard to case. A single arg call fills every %1 in the template. Each CHECK admits
    // NULL, which is what rows already in the table hold in a newly added column.
    const QString w = word.toLower();
    const QString col = QLatin1Char('"') + QString(column).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                        QLatin1Char('"');
    if (w == QLatin1String("integer") || w == QLatin1String("long") || w == QLatin1String("int") ||
        w == QLatin1String("smallint") || w == QLatin1String("byte"))
        return QStringLiteral("INTEGER CHECK (typeof(%1) IN ('integer','null'))").arg(col);
    if (w == QLatin1String("double") || w == QLatin1String("float") || w == QLatin1String("single") ||
        w == QLatin1String("currency") || w == QLatin1String("real"))
        return QStringLiteral("DOUBLE CHECK (typeof(%1) IN ('real','integer','null'))").arg(col);
    // The pattern demands the layout canonicalDateTime writes, with leading zeros and a time part.
    // Text of that fixed width sorts in time order, which a value such as 2024-5-1 would break.
    if (w == QLatin1String("datetime") || w == QLatin1String("date"))
        return QStringLiteral(
                   "DATETIME CHECK (%1 IS NULL OR (typeof(%1)='text' AND %1 GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))")
            .arg(col);
    return QStringLiteral("TEXT COLLATE NOCASE");
}

} // namespace

QString canonicalDateTime(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?:[ "
                       "T]+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.\\d+)?)?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return QString();
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Parts missing from the text are captured empty, and toInt makes them 0. So 2024/5/1 gives
    // 2024-05-01 00:00:00, and 2024-5-1 8:30 gives 2024-05-01 08:30:00. Fractions of a second
    // match but are dropped.
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The expression checks only the number of digits; this rejects dates such as 2024-02-30 and
    // hours such as 25. The empty result tells callers that the text is no date.
    if (!d.isValid() || !t.isValid())
        return QString();
    return QDateTime(d, t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

ServerStatement translateForServer(const QString& jetSql, const QDateTime& now)
{
    static const QRegularExpression format(
        QStringLiteral("\\bformat\\s*\\(\\s*([^,()]+?)\\s*,\\s*'(YYYY-MM-DD|YYYY-MM|YYYY)'\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    QString sql = jetSql;
    // Has to come before translate, which would turn the same calls into substr. Once they read
    // to_char, its pattern no longer finds them.
    sql.replace(format, QStringLiteral("to_char(\\1, '\\2')"));
    sql = translate(sql, now);
    static const QRegularExpression like(QStringLiteral("([\\w.\"]+)\\s+like\\s+(:\\w+|'(?:[^']|'')*')"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    // Has to come before the numbering below, because the pattern looks for a parameter by its
    // :name. Lowering both sides makes the match ignore case, and the cast lets columns that are
    // not text be compared too.
    sql.replace(like, QStringLiteral("lower(\\1::text) like lower(\\2)"));
    // Named parameters outside quoted strings become positional ones.
    ServerStatement out;
    QString text;
    text.reserve(sql.size());
    bool inside = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'')) {
            inside = !inside;
        } else if (!inside && c == QLatin1Char(':') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char(':')) {
            // A cast ("::text") is no parameter.
            text += QLatin1String("::");
            // Both colons are consumed together. Taken singly, the second one in x::text would
            // start a parameter called text.
            ++i;
            continue;
        } else if (!inside && c == QLatin1Char(':') && i + 1 < sql.size() &&
                   (sql[i + 1].isLetterOrNumber() || sql[i + 1] == QLatin1Char('_'))) {
            qsizetype end = i + 1;
            while (end < sql.size() && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_')))
                ++end;
            const QString name = sql.mid(i + 1, end - i - 1);
            // A name used again keeps its first number, so the caller binds one value per entry of
            // parameters, in that order. For a=:x or b=:x or c=:y the text becomes a=$1 or b=$1 or
            // c=$2, with parameters x, y.
            qsizetype index = out.parameters.indexOf(name);
            if (index < 0) {
                out.parameters << name;
                index = out.parameters.size() - 1;
            }
            text += QLatin1Char('$') + QString::number(index + 1);
            i = end - 1;
            continue;
        }
        text += c;
    }
    out.sql = text;
    return out;
}

QString translate(const QString& jetSql, const QDateTime& now)
{
    QString sql = jetSql;

    // The two ALTER forms are matched against the whole statement and returned at once, so none of
    // the later rewrites touches them.
    static const QRegularExpression counter(
        QStringLiteral("^\\s*ALTER\\s+TABLE\\s+(\\S+)\\s+ALTER\\s+COLUMN\\s+\\S+\\s+COUNTER\\s*\\(\\s*(\\d+)"
                       "\\s*,\\s*\\d+\\s*\\)\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch m = counter.match(sql);
    if (m.hasMatch()) {
        // The autonumber's next value is one above the stored sequence (or above the highest key).
        const qint64 seed = m.captured(2).toLongLong();
        // COUNTER (1,1) on an emptied table stores 0, and the next row gets key 1.
        return QStringLiteral("UPDATE sqlite_sequence SET seq=%1 WHERE name=%2")
            .arg(seed - 1)
            .arg(quoted(m.captured(1)));
    }

    static const QRegularExpression addColumn(
        QStringLiteral("^\\s*ALTER\\s+TABLE\\s+(\\S+)\\s+ADD\\s+COLUMN\\s+(\\S+)\\s+(\\w+)(?:\\s*\\(\\s*\\d+"
                       "\\s*\\))?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    m = addColumn.match(sql);
    // A length after the type is matched but not carried over: a column c TEXT(50) is added as c
    // TEXT COLLATE NOCASE.
    if (m.hasMatch())
        return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
            .arg(m.captured(1), m.captured(2), typeWord(m.captured(2), m.captured(3)));

    sql = dateLiterals(sql);

    static const QRegularExpression deleteStar(QStringLiteral("\\bdelete\\s+\\*\\s+from\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    sql.replace(deleteStar, QStringLiteral("delete from"));

    static const QRegularExpression format(
        QStringLiteral("\\bformat\\s*\\(\\s*([^,()]+?)\\s*,\\s*'(YYYY-MM-DD|YYYY-MM|YYYY)'\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    int last = 0;
    // A loop instead of a plain replace, because the length differs from match to match. The
    // stored text starts with the year, so a prefix is the formatted date: format(t,'YYYY-MM')
    // becomes substr(t,1,7).
    for (auto it = format.globalMatch(sql); it.hasNext();) {
        const auto fm = it.next();
        out += sql.mid(last, fm.capturedStart() - last);
        const int len = fm.captured(2).size(); // 10, 7 or 4 characters of "YYYY-MM-DD hh:mm:ss"
        out += QStringLiteral("substr(%1,1,%2)").arg(fm.captured(1)).arg(len);
        last = fm.capturedEnd();
    }
    out += sql.mid(last);
    sql = out;

    static const QRegularExpression nowFn(QStringLiteral("\\bnow\\s*\\(\\s*\\)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The lookbehind leaves names that merely end in date alone, such as mydate().
    static const QRegularExpression dateFn(QStringLiteral("(?<![\\w.])date\\s*\\(\\s*\\)"),
                                           QRegularExpression::CaseInsensitiveOption);
    sql.replace(nowFn, quoted(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    sql.replace(dateFn,
                quoted(now.date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00")));

    // In SQL a comparison with NULL is unknown for every row, so <> NULL would select nothing.
    static const QRegularExpression notNull(QStringLiteral("<>\\s*NULL\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    sql.replace(notNull, QStringLiteral(" IS NOT NULL"));

    static const QRegularExpression top(QStringLiteral("^(\\s*select\\s+)(distinct\\s+)?top\\s+(\\d+)\\s+"),
                                        QRegularExpression::CaseInsensitiveOption);
    m = top.match(sql);
    if (m.hasMatch()) {
        const QString limit = m.captured(3);
        sql = m.captured(1) + m.captured(2) + sql.mid(m.capturedEnd());
        static const QRegularExpression tail(QStringLiteral("[\\s;]+$"));
        // LIMIT has to stand at the end, before any semicolon. Thus select top 5 * from t; becomes
        // select * from t LIMIT 5.
        sql.remove(tail);
        sql += QStringLiteral(" LIMIT ") + limit;
    }
    return sql;
}

QString withoutOrder(const QString& translated)
{
    const QString plain = withoutStrings(translated);
    static const QRegularExpression keyword(QStringLiteral("\\b(order\\s+by|limit)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Depth of parentheses before each character: only the statement's own clauses count.
    QVector<int> depth(plain.size() + 1);
    int d = 0;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // Stored before the character is counted, so an opening parenthesis still has the depth
        // outside it. An order by within a subquery has depth 1 or more and is skipped below.
        depth[i] = d;
        d += plain[i] == u'(' ? 1 : (plain[i] == u')' ? -1 : 0);
    }
    qsizetype start = -1;
    for (auto it = keyword.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (depth[m.capturedStart()] != 0)
            continue;
        if (m.captured(1).startsWith(u'l', Qt::CaseInsensitive))
            return translated; // the order picks the rows
        start = m.capturedStart();
    }
    return start < 0 ? translated : translated.left(start);
}

bool trigramServes(const QString& pattern)
{
    // Length of the current stretch without wildcards. A trigram index is looked up by three
    // characters in a row, so %B1% cannot use it while %粤B1% can. Counting in UCS-4 makes a
    // character outside the basic plane count once, not as two surrogates.
    int run = 0;
    for (const char32_t c : pattern.toUcs4()) {
        if (c == U'%' || c == U'_')
            run = 0;
        else if (++run >= 3)
            return true;
    }
    return false;
}

QString chooseSearchIndexes(const QString& translated, const QList<TrigramIndex>& indexes,
                            const std::function<QVariant(const QString&)>& valueOf)
{
    if (indexes.isEmpty() || !translated.contains(QLatin1String("like"), Qt::CaseInsensitive))
        return translated;
    const QString plain = withoutStrings(translated);
    constexpr auto options =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

    // One table, read once: the narrowing names its rowid. Under a NOT an index row that a NULL
    // value lacks would turn an unknown into a match, so such statements scan.
    static const QRegularExpression isNotNull(QStringLiteral("\\bis\\s+not\\s+null\\b"), options);
    static const QRegularExpression refused(
        QStringLiteral("\\b(not|join|union|intersect|except|exists)\\b|\\(\\s*select\\b"), options);
    // IS NOT NULL is taken out first, since its NOT negates no comparison and would otherwise
    // refuse the statement.
    if (QString(plain).remove(isNotNull).contains(refused))
        return translated;
    static const QRegularExpression fromWord(QStringLiteral("\\bfrom\\b"), options);
    if (plain.count(fromWord) != 1)
        return translated;
    static const QRegularExpression fromTable(
        QStringLiteral(
            "\\bfrom\\s+([\\w\\[\\]\"]+)(?:\\s+(?:as\\s+)?(?!where\\b|order\\b|group\\b|limit\\b)\\w+)?"
            "\\s*(,)?"),
        options);
    const QRegularExpressionMatch from = fromTable.match(plain);
    // A captured comma means a second table follows, and a bare rowid would then be ambiguous.
    if (!from.hasMatch() || from.capturedLength(2) > 0)
        return translated;
    const QString table = bareName(from.captured(1));

    // The (?!\w) after the parameter prevents backtracking. Without it, :str1 escape would still
    // match as :str, slipping past the check for escape and naming the wrong parameter.
    static const QRegularExpression search(QStringLiteral("(?<![\\w.\\]\"])((?:[\\w\\[\\]\"]+\\.)?[\\w\\[\\]"
                                                          "\"]+)\\s+like\\s+:(\\w+)(?!\\w)(?!\\s+escape\\b)"),
                                           options);
    QString out;
    qsizetype last = 0;
    for (auto it = search.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString column = bareName(m.captured(1));
        const QString parameter = m.captured(2);
        const TrigramIndex* index = nullptr;
        for (const TrigramIndex& candidate : indexes) {
            if (!sameName(candidate.table, table))
                continue;
            for (const QString& c : candidate.columns) {
                if (sameName(c, column))
                    index = &candidate;
            }
        }
        if (!index)
            continue;
        // The choice depends on the value bound at the time of the call. A null, a number or a
        // pattern without three plain characters in a row leaves this comparison as it was, while
        // others in the same statement may still be narrowed.
        const QVariant value = valueOf(parameter);
        if (value.typeId() != QMetaType::QString || !trigramServes(value.toString()))
            continue;
        const QString comparison = translated.mid(m.capturedStart(), m.capturedLength());
        out += translated.mid(last, m.capturedStart() - last);
        // The original comparison stays and the index only narrows the rows it is tried on. The
        // outer parentheses hold the added AND together when the comparison stands beside an OR.
        // The parameter now appears twice under one name, so it is still bound once.
        out += QLatin1Char('(') + comparison + QStringLiteral(" AND rowid IN (SELECT rowid FROM ") +
               quotedName(index->name) + QStringLiteral(" WHERE ") + quotedName(column) +
               QStringLiteral(" LIKE :") + parameter + QStringLiteral("))");
        last = m.capturedEnd();
    }
    // A rewritten match ends beyond position 0, so 0 here means that nothing was rewritten.
    if (last == 0)
        return translated;
    return out + translated.mid(last);
}

} // namespace jet
