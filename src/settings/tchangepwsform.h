#pragma once

#include <QWidget>

namespace store {
class Session;
}

// The change-password dialog of the logged-in operator.
// Created hidden at program start and shown modeless by the main window.
class TChangePWSForm : public QWidget
{
    Q_OBJECT
public:
    explicit TChangePWSForm(store::Session& session, QWidget* parent = nullptr);
    ~TChangePWSForm() override;

private:
    store::Session& m_session;
};
