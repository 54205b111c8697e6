#pragma once

#include <QWidget>

namespace store {
class Session;
}

// The date-range query dialog.
// Created hidden at program start and shown modeless by the main window.
class TPubDateSearch : public QWidget
{
    Q_OBJECT
public:
    explicit TPubDateSearch(store::Session& session, QWidget* parent = nullptr);
    ~TPubDateSearch() override;

private:
    store::Session& m_session;
};
