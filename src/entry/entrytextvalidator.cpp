/*
 * Filters a passage field's text in place: one refused character rejects the whole input, while
 * control characters and lone surrogates are cut out and the cursor is corrected.
 */
#include "entry/entrytextvalidator.h"

namespace entry {

EntryTextValidator::EntryTextValidator(const QString& refused, QObject* parent)
    : QValidator(parent), m_refused(refused)
{
}

QValidator::State EntryTextValidator::validate(QString& input, int& pos) const
{
    QString kept;
    kept.reserve(input.size());
    int keptPos = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (m_refused.contains(c))
            return Invalid;
        // A valid pair is copied as two units, so the loop index advances twice.
        const bool pair = c.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate();
        if (pair) {
            kept += c;
            kept += input.at(++i);
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control) {
            // Only drops left of the cursor move it: "A", tab, "B" with the cursor at 3 becomes
            // "AB" with it at 2.
            if (i < pos)
                --keptPos;
        } else {
            kept += c;
        }
    }
    if (kept.size() != input.size()) {
        input = kept;
        pos = keptPos;
    }
    return Acceptable;
}

} // namespace entry
