/*
 * Declares the log window, which borrows the session and owns the query its grid reads from.
 */
#pragma once

#include "jet/query.h"

#include <QWidget>
#include <memory>

class QDateEdit;
namespace Ui {
class TLogForm;
}
namespace grid {
class DataGrid;
}
namespace store {
class Session;
}

// The operation log viewer: the entries of the chosen days, newest first.
class TLogForm : public QWidget
{
    Q_OBJECT
public:
    explicit TLogForm(store::Session& session, QWidget* parent = nullptr);
    ~TLogForm() override;

    grid::DataGrid* grid() const;

public slots:
    void FormShow();
    void SpeedButton2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Held by reference, so the session has to outlive the window.
    store::Session& m_session;
    std::unique_ptr<Ui::TLogForm> m_ui;
    jet::Query m_query;
    // This and the two pointers below belong to the widget tree that setupUi builds.
    QDateEdit* m_from;
    QDateEdit* m_to;
    grid::DataGrid* m_grid;
};
