#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace ui {

// Every message box, question, input box and file dialog of the program goes through here.
// In test mode nothing modal appears: texts are recorded and answers come from a queue. A question,
// input box or file dialog that finds no answer queued is a fault of the test: it is recorded (faults())
// and answered No, or cancelled, so that the test environment can fail the test.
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

    // Plain message with an OK button; an empty title means the application's title (ui::applicationTitle).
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
    // Save dialog that suggests fileName and tells which filter was chosen: filterIndex (1 = the first
    // pair of the filter) is the filter shown first and, on return, the one the user chose. The name
    // comes back as typed, without an extension added, and an existing file is not asked about.
    static QString saveFileName(QWidget* parent, const QString& title, const QString& fileName,
                                const QString& filter, int& filterIndex);

    // "*.mdb|*.mdb" -> "*.mdb (*.mdb)"; ";;" between pairs.
    static QString qtFilter(const QString& pipeFilter);

    // Test hooks.
    static void setTestMode(bool on);
    static bool testMode();
    static void setNextAnswer(bool yes);
    // An empty path answers the next file dialog with "cancelled".
    static void setNextFileName(const QString& path);
    // Filter chosen in the next save dialog that reports one; without it the dialog's first choice stays.
    static void setNextFilterIndex(int index);
    // The file name the last save dialog suggested.
    static QString lastSuggestedFileName();
    static void setNextInput(const QString& value, bool accepted = true);
    static QList<Shown> shown();
    static QStringList shownTexts();
    // The texts of the boxes of one kind, e.g. every error box shown.
    static QStringList shownTexts(Kind kind);
    static QString lastText();
    // Forgets what was shown; answers queued and faults stay.
    static void clear();
    // Forgets the boxes shown with this title.
    static void forget(const QString& title);
    // The faults of the answer queues so far: each question, input box or file dialog that found no
    // answer queued, and each answer still queued (never used).
    static QStringList faults();
    // Forgets everything: what was shown, the queued answers and the faults.
    static void reset();
};

} // namespace ui
