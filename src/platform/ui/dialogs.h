#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace ui {

// Every message box, question, input box and file dialog of the program goes through here.
// In test mode nothing modal appears: texts are recorded and answers come from a queue.
class Dialogs
{
public:
    enum class Kind { Information, Error, Question, Input, OpenFile, SaveFile };
    enum class Icon { Question, Warning };
    struct Shown
    {
        Kind kind;
        QString title;
        QString text;
    };

    // Plain message with an OK button; an empty title means the application's title.
    static void information(QWidget* parent, const QString& text, const QString& title = QString());
    // The application's error box, the default display of an uncaught error.
    static void error(QWidget* parent, const QString& text);
    // Yes/No box with a question icon (or a warning icon, for a question before a deletion); true for Yes.
    static bool question(QWidget* parent, const QString& text, const QString& title = QStringLiteral("提示"),
                         Icon icon = Icon::Question);
    // Text input box; false when cancelled.
    static bool input(QWidget* parent, const QString& title, const QString& label, QString& value,
                      bool password = false);
    // File dialogs take the filter in the "text|pattern|text|pattern" form; empty result when cancelled.
    static QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter);
    static QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter);

    // "*.mdb|*.mdb" -> "*.mdb (*.mdb)"; ";;" between pairs.
    static QString qtFilter(const QString& pipeFilter);

    // Test hooks.
    static void setTestMode(bool on);
    static bool testMode();
    static void setNextAnswer(bool yes);
    static void setNextFileName(const QString& path);
    static void setNextInput(const QString& value, bool accepted = true);
    static QList<Shown> shown();
    static QStringList shownTexts();
    static QString lastText();
    static void clear();
};

} // namespace ui
