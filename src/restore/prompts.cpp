/*
 * Each dialog call first appends to one process-wide record and then branches: in test mode it
 * answers from the hook or the queue, otherwise it opens the real Qt dialog. The record therefore
 * fills in both modes. A test switches the mode on first, because that wipes the state, and only
 * then queues names or sets the hook.
 */
#include "restore/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>

namespace restore {

namespace {
struct State
{
    bool testMode = false;
    QQueue<QString> fileNames;
    QList<Prompts::Shown> shown;
    std::function<void(const QString&)> onInformation;
};

State& state()
{
    static State s;
    return s;
}
} // namespace

void Prompts::information(QWidget* parent, const QString& text)
{
    const QString title = QApplication::applicationName();
    state().shown.append({Kind::Information, title, text});
    if (state().testMode) {
        // The text is recorded by now, so a hook that reads shownTexts() finds the message it
        // reacts to.
        if (state().onInformation)
            state().onInformation(text);
        return;
    }
    QMessageBox::information(parent, title, text);
}

QString Prompts::openFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter)
{
    state().shown.append({Kind::OpenFile, title, dir + QLatin1Char('|') + filter});
    if (state().testMode) {
        if (state().fileNames.isEmpty())
            qFatal("Prompts: a file dialog was opened with no file name queued");
        return state().fileNames.dequeue();
    }
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

void Prompts::setTestMode(bool on)
{
    // A fresh State drops queue, record and hook together, so the flag has to be set after it.
    state() = State();
    state().testMode = on;
}

bool Prompts::testMode()
{
    return state().testMode;
}

void Prompts::setNextFileName(const QString& path)
{
    state().fileNames.enqueue(path);
}

void Prompts::setOnInformation(std::function<void(const QString&)> hook)
{
    state().onInformation = std::move(hook);
}

QList<Prompts::Shown> Prompts::shown()
{
    return state().shown;
}

QStringList Prompts::shownTexts()
{
    QStringList out;
    for (const Shown& s : state().shown)
        if (s.kind == Kind::Information)
            out << s.text;
    return out;
}

void Prompts::clear()
{
    state().shown.clear();
    state().fileNames.clear();
}

} // namespace restore
