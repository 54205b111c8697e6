/*
 * Shows the program's message, question, input and file dialogs, or in test mode replaces them
 * with recorded texts and queued answers. The calls that show a dialog first add an entry to one
 * shared State, then look at the test mode: if it is on they return without opening a window,
 * otherwise they run the Qt dialog. Tests fill the queues beforehand, read the record afterwards,
 * and use faults() to find answers missing or left over. Because the state lasts as long as the
 * process, reset() is what separates one test from the next.
 */
#include "ui/dialogs.h"

#include "ui/windows.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QQueue>
#include <QRegularExpression>

namespace ui {

namespace {
// Each queue is first in, first out, and separate from the others, so the order of answers matters
// only within one kind. Opening and saving files share the fileNames queue.
struct State
{
    bool testMode = false;
    QQueue<bool> answers;
    QQueue<QString> fileNames;
    QQueue<std::pair<QString, bool>> inputs;
    QQueue<int> filterIndexes;
    QString suggestedFileName;
    QList<Dialogs::Shown> shown;
    QStringList unanswered;
};

// Built on first use, so it can be called even while other global objects are still being
// constructed.
State& state()
{
    static State s;
    return s;
}

QString appTitle(const QString& title)
{
    return title.isEmpty() ? applicationTitle() : title;
}

void record(Dialogs::Kind kind, const QString& title, const QString& text)
{
    state().shown.append({kind, title, text});
}

// In test mode: the next queued answer, or a recorded fault and `none` when nothing is queued.
template <typename T> T nextAnswer(QQueue<T>& queue, const char* what, const QString& text, T none)
{
    if (!queue.isEmpty())
        return queue.dequeue();
    // Both arguments go into one arg() call, which replaces them in a single pass; a "%1" or "%2"
    // inside the shown text therefore stays as it is.
    state().unanswered << QStringLiteral("%1 with no answer queued: \"%2\"").arg(QLatin1String(what), text);
    return none;
}
} // namespace

void Dialogs::information(QWidget* parent, const QString& text, const QString& title)
{
    record(Kind::Information, appTitle(title), text);
    if (state().testMode)
        return;
    QMessageBox::information(parent, appTitle(title), text);
}

void Dialogs::error(QWidget* parent, const QString& text)
{
    // Comes before the test mode check, so the log gets the error in both modes.
    qWarning("error shown: %ls", qUtf16Printable(text));
    record(Kind::Error, appTitle(QString()), text);
    if (state().testMode)
        return;
    QMessageBox::critical(parent, appTitle(QString()), text);
}

bool Dialogs::question(QWidget* parent, const QString& text, const QString& title, Icon icon)
{
    record(Kind::Question, title, text);
    if (state().testMode)
        return nextAnswer(state().answers, "question", text, false);
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is preselected, so pressing Enter without reading does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool Dialogs::input(QWidget* parent, const QString& title, const QString& label, QString& value,
                    bool password)
{
    // The label is recorded, not the value typed or offered.
    record(Kind::Input, title, label);
    if (state().testMode) {
        auto [text, ok] =
            nextAnswer(state().inputs, "input box", label, std::pair<QString, bool>(QString(), false));
        // A cancelled input leaves the caller's value untouched, as in the real dialog below.
        if (ok)
            value = text;
        return ok;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, title, label, password ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
    if (ok)
        value = text;
    return ok;
}

QString Dialogs::openFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter)
{
    // File dialogs record their filter as the text, so lastText() returns the filter after one of
    // them.
    record(Kind::OpenFile, title, filter);
    if (state().testMode)
        return nextAnswer(state().fileNames, "file-open dialog", title + QLatin1Char(' ') + filter,
                          QString());
    return QFileDialog::getOpenFileName(parent, title, dir, qtFilter(filter));
}

QString Dialogs::saveFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter)
{
    record(Kind::SaveFile, title, filter);
    if (state().testMode)
        return nextAnswer(state().fileNames, "file-save dialog", title + QLatin1Char(' ') + filter,
                          QString());
    return QFileDialog::getSaveFileName(parent, title, dir, qtFilter(filter));
}

QString Dialogs::saveFileName(QWidget* parent, const QString& title, const QString& fileName,
                              const QString& filter, int& filterIndex)
{
    record(Kind::SaveFile, title, filter);
    state().suggestedFileName = fileName;
    if (state().testMode) {
        if (!state().filterIndexes.isEmpty())
            filterIndex = state().filterIndexes.dequeue();
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    }
    // Each pattern is offered in both cases as well: the file system tells "a.xls" from "a.XLS".
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Both lists get one entry per pair, in the same order, so a position in either one is the
    // filter's number less 1.
    QStringList filters;
    QStringList names; // the filters as the dialog shows them, without their patterns
    // Steps through text and pattern pairs; a last text without a pattern is dropped. "A|*.a|B"
    // has three parts, and only i = 0 passes the test.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p :
             parts[i + 1].split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
            // The pattern as written comes first, and a case variant is added only if it differs:
            // "*.xls" becomes "*.xls *.XLS", while "*.Xls" gives three patterns.
            patterns << p;
            if (p.toLower() != p)
                patterns << p.toLower();
            if (p.toUpper() != p)
                patterns << p.toUpper();
        }
        // The dialog keeps its filters with runs of blanks made one: so here too, or the filter chosen
        // would not be found again below.
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' '))).simplified();
        names << parts[i].simplified();
    }
    QFileDialog dialog(parent, title, QString(), filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails);
    // The caller counts from 1 and the list from 0. A number out of range, such as 0, leaves the
    // dialog on its own first choice.
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(filterIndex - 1));
    dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // The dialog names the filter chosen in full, or as it shows it (its patterns hidden).
    const QString selected = dialog.selectedNameFilter().simplified();
    qsizetype chosen = filters.indexOf(selected);
    if (chosen < 0)
        chosen = names.indexOf(selected);
    // If neither list has the name, filterIndex keeps the caller's value. A match at position 1 is
    // reported as 2.
    if (chosen >= 0)
        filterIndex = int(chosen) + 1;
    return dialog.selectedFiles().first();
}

// For example "Sheets|*.xls;*.xlsx|All|*.*" becomes "Sheets (*.xls *.xlsx);;All (*.*)". A text
// left without a pattern at the end is dropped.
QString Dialogs::qtFilter(const QString& pipeFilter)
{
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(
            parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return out.join(QStringLiteral(";;"));
}

void Dialogs::setTestMode(bool on)
{
    state().testMode = on;
}

bool Dialogs::testMode()
{
    return state().testMode;
}

void Dialogs::setNextAnswer(bool yes)
{
    state().answers.enqueue(yes);
}

void Dialogs::setNextFileName(const QString& path)
{
    state().fileNames.enqueue(path);
}

void Dialogs::setNextFilterIndex(int index)
{
    state().filterIndexes.enqueue(index);
}

QString Dialogs::lastSuggestedFileName()
{
    return state().suggestedFileName;
}

void Dialogs::setNextInput(const QString& value, bool accepted)
{
    state().inputs.enqueue({value, accepted});
}

QList<Dialogs::Shown> Dialogs::shown()
{
    return state().shown;
}

QStringList Dialogs::shownTexts()
{
    QStringList out;
    for (const auto& s : state().shown)
        out << s.text;
    return out;
}

QStringList Dialogs::shownTexts(Kind kind)
{
    QStringList out;
    for (const auto& s : state().shown) {
        if (s.kind == kind)
            out << s.text;
    }
    return out;
}

QString Dialogs::lastText()
{
    // The check is needed because last() must not be called on an empty list.
    return state().shown.isEmpty() ? QString() : state().shown.last().text;
}

void Dialogs::clear()
{
    state().shown.clear();
}

void Dialogs::forget(const QString& title)
{
    // The title must match exactly. Boxes shown with the default title are stored under the
    // application's title, not under an empty one.
    state().shown.removeIf([&title](const Shown& s) { return s.title == title; });
}

QStringList Dialogs::faults()
{
    // Works on a copy and empties no queue, so asking twice gives the same list.
    QStringList out = state().unanswered;
    for (const bool yes : state().answers)
        out << QStringLiteral("answer never used: %1").arg(yes ? QLatin1String("Yes") : QLatin1String("No"));
    for (const QString& name : state().fileNames)
        out << QStringLiteral("file name never used: \"%1\"").arg(name);
    for (const auto& [value, accepted] : state().inputs)
        out << QStringLiteral("input never used: \"%1\"%2")
                   .arg(value, accepted ? QString() : QStringLiteral(" (cancelled)"));
    return out;
}

// Leaves the test mode itself as it was set.
void Dialogs::reset()
{
    state().answers.clear();
    state().fileNames.clear();
    state().inputs.clear();
    state().filterIndexes.clear();
    state().suggestedFileName.clear();
    state().shown.clear();
    state().unanswered.clear();
}

} // namespace ui
