#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TChangePWSForm;
}
namespace store {
class Session;
}

// The change-password dialog of the logged-in operator: stays on top, modeless. Created hidden at
// program start and shown by the main window; what was typed stays in the boxes until a change
// succeeds.
class TChangePWSForm : public QWidget
{
    Q_OBJECT
public:
    explicit TChangePWSForm(store::Session& session, QWidget* parent = nullptr);
    ~TChangePWSForm() override;

public slots:
    void FlatButton1Click();
    void SpeedButton1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::TChangePWSForm> m_ui;
};
