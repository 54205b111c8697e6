#pragma once

#include <QString>
#include <QValidator>

namespace entry {

// The text a passage field takes, typed, pasted or committed by an input method: no control
// characters (a printer takes ESC, GS or NUL as commands, and a plate or card number has no line
// ends) and no broken UTF-16 (a lone surrogate is stored as another character and swallows the
// next one). They are dropped and the rest is kept; a text with one of `refused` is not taken.
class EntryTextValidator : public QValidator
{
public:
    EntryTextValidator(const QString& refused, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    QString m_refused;
};

} // namespace entry
