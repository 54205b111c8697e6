#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class CheckWindow;
}
namespace check {
class RampCheck;
}

// The ramp check window: a scanner that types like a keyboard enters each ticket's code and Enter
// into the code field; the window shows 有效, 已使用 or 无效 in large type, with the passage or the
// reason below. The field keeps the focus, so that the next ticket can be scanned at once.
class CheckWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CheckWindow(check::RampCheck& check, QWidget* parent = nullptr);
    ~CheckWindow() override;

    // Enter in the code field: checks what was scanned and empties the field.
    void scanEditReturnPressed();

private:
    void showResult(const QString& status, const QString& colour, const QString& detail);

    check::RampCheck& m_check;
    std::unique_ptr<Ui::CheckWindow> m_ui;
};
