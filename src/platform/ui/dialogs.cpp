#include "ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QQueue>

namespace ui {

namespace {
struct State
{
    bool testMode = false;
    QQueue<bool> answers;
    QQueue<QString> fileNames;
    QQueue<std::pair<QString, bool>> inputs;
    QList<Dialogs::Shown> shown;
};

State& state()
{
    static State s;
    return s;
}

QString appTitle(const QString& title)
{
    return title.isEmpty() ? QApplication::applicationDisplayName() : title;
}

void record(Dialogs::Kind kind, const QString& title, const QString& text)
{
    state().shown.append({kind, title, text});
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
    record(Kind::Error, appTitle(QString()), text);
    if (state().testMode)
        return;
    QMessageBox::critical(parent, appTitle(QString()), text);
}

bool Dialogs::question(QWidget* parent, const QString& text, const QString& title, Icon icon)
{
    record(Kind::Question, title, text);
    if (state().testMode)
        return state().answers.isEmpty() ? false : state().answers.dequeue();
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool Dialogs::input(QWidget* parent, const QString& title, const QString& label, QString& value,
                    bool password)
{
    record(Kind::Input, title, label);
    if (state().testMode) {
        if (state().inputs.isEmpty())
            return false;
        auto [text, ok] = state().inputs.dequeue();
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
    record(Kind::OpenFile, title, filter);
    if (state().testMode)
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    return QFileDialog::getOpenFileName(parent, title, dir, qtFilter(filter));
}

QString Dialogs::saveFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter)
{
    record(Kind::SaveFile, title, filter);
    if (state().testMode)
        return state().fileNames.isEmpty() ? QString() : state().fileNames.dequeue();
    return QFileDialog::getSaveFileName(parent, title, dir, qtFilter(filter));
}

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

QString Dialogs::lastText()
{
    return state().shown.isEmpty() ? QString() : state().shown.last().text;
}

void Dialogs::clear()
{
    state().answers.clear();
    state().fileNames.clear();
    state().inputs.clear();
    state().shown.clear();
}

} // namespace ui
