#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace restore {

// The message boxes and the file dialog of the restore program. In test mode nothing modal appears:
// texts are recorded, file names come from a queue, and a file dialog with no name queued stops the
// test program.
class Prompts
{
public:
    enum class Kind { Information, OpenFile };
    struct Shown
    {
        Kind kind;
        QString title;
        QString text; // the message, or for a file dialog its folder and filter: "<folder>|<filter>"
    };

    // Plain message with an OK button, titled with the application's title.
    static void information(QWidget* parent, const QString& text);
    // File-open dialog; the filter in Qt's form ("Text (*.a *.b)"); empty when cancelled.
    static QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter);

    // Test hooks.
    static void setTestMode(bool on); // also forgets queued names, recorded texts and the hook
    static bool testMode();
    static void setNextFileName(const QString& path); // an empty name answers "cancel"
    // Runs while a message is "shown", as a user would act with the box open.
    static void setOnInformation(std::function<void(const QString& text)> hook);
    static QList<Shown> shown();
    static QStringList shownTexts(); // the texts of the messages, in order
    static void clear();
};

} // namespace restore
