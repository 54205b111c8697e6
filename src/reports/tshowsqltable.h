#pragma once

#include <QWidget>

namespace store {
class Session;
}

// The result window that lists what a summary query found.
// Created hidden at program start and shown modeless by the main window.
class TShowSQLTable : public QWidget
{
    Q_OBJECT
public:
    explicit TShowSQLTable(store::Session& session, QWidget* parent = nullptr);
    ~TShowSQLTable() override;

private:
    store::Session& m_session;
};
