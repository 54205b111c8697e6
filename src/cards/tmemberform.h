#pragma once

#include <QWidget>

namespace store {
class Session;
}

// The monthly card window: issuing cards, taking monthly fees, card and payment lists.
// Created hidden at program start and shown modeless by the main window.
class TMemberForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMemberForm(store::Session& session, QWidget* parent = nullptr);
    ~TMemberForm() override;

private:
    store::Session& m_session;
};
