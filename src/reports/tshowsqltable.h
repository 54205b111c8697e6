#pragma once

#include "jet/query.h"
#include "server/stationrowsource.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <utility>

class QLabel;

namespace store {
class Session;
}
namespace grid {
class DataGrid;
}
namespace Ui {
class TShowSQLTable;
}
namespace reports {
class StationView;
}

// The result window: runs one statement given by its caller and lists the rows in a read-only
// grid with the sums of the number columns, the record count, print preview and export.
// Created hidden at program start; callers set the title, SQLText and SQLValues, then call
// showResult().
class TShowSQLTable : public QWidget
{
    Q_OBJECT
public:
    explicit TShowSQLTable(store::Session& session, QWidget* parent = nullptr);
    ~TShowSQLTable() override;

    // The statement to run. With SQLValues empty it goes to the database as it is: a colon inside
    // it (a time of day in a date literal) is no parameter. Otherwise each value is bound by name.
    QString SQLText;
    QList<std::pair<QString, QVariant>> SQLValues;
    // Set instead: the statement over the whole station, read on the station server off the
    // window's thread (the lane's own file untouched); the status bar says when it cannot be read.
    const reports::StationView* station = nullptr;
    server::StationQuery stationQuery;

    // The header band's caption: the title of the result, the preview's page header and the
    // export's suggested file name.
    void setTitle(const QString& title);
    QString title() const;
    // Shows the window modeless and runs SQLText, also when the window is already open.
    void showResult();
    grid::DataGrid* grid() const;

    // Runs SQLText and lays out the grid; a statement the database rejects throws, and the grid
    // stays empty.
    void FormShow();
    void DataSource1DataChange();
    void FlatButton1Click();
    void FlatButton89Click();
    void FlatButton2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::TShowSQLTable> m_ui;
    QLabel* m_countPanel = nullptr;
    jet::Query m_query; // ADOQuery1
    bool m_escapePressed = false;
    int m_stationRead = 0;

    void openStation();
};
