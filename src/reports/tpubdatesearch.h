#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace reports {
class StationView;
}

class TShowSQLTable;

namespace store {
class Session;
}
namespace Ui {
class TPubDateSearch;
}

// The date-range query dialog: the passages entered between two dates, listed in the result
// window. Created hidden at program start; the data list page opens it.
class TPubDateSearch : public QWidget
{
    Q_OBJECT
public:
    explicit TPubDateSearch(store::Session& session, QWidget* parent = nullptr);
    ~TPubDateSearch() override;

    // The title band; it keeps the last text an opener set, also across closing.
    void setTitle(const QString& title);
    QString title() const;
    // What the grouped openers hand over ("收费统计表", "月份统计表"): a select clause ending in
    // "and ", the date column and a group clause. Kept until the dialog closes; the query of
    // " 开 始 统 计" does not use them.
    void setGrouping(const QString& selectClause, const QString& dateColumn, const QString& groupClause);
    // The whole station's passages on the station server (the data list shows the station), or
    // the lane's own (nullptr).
    void setStationView(const reports::StationView* view);
    QString groupingSelect() const;

    void FormShow();
    void FlatButton89Click();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The result window, found by its name among the program's windows.
    TShowSQLTable* resultWindow() const;

    store::Session& m_session;
    std::unique_ptr<Ui::TPubDateSearch> m_ui;
    QString m_groupSelect;
    QString m_groupDate;
    QString m_groupBy;
    const reports::StationView* m_station = nullptr;
};
