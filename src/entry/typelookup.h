#pragma once

#include <QObject>
#include <QString>

class QComboBox;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace jet {
class Query;
}

namespace entry {

// The vehicle-type lookup box: the rows of ListADO ("select *  from 类别表") behind a combo box whose
// drop-down is a table of 类别 and 价格 (22 rows, 300 pixels wide, columns resizable, sorted by a
// click on a title). The box's current row is the list's cursor: it gives the type fee and the icon.
class TypeLookup : public QObject
{
    Q_OBJECT
public:
    explicit TypeLookup(QComboBox* box);

    // Opens ListADO on the type list, fills the box and selects the first type.
    // ListADO stays open until the main window closes.
    void load(jet::Query& listAdo);

    // Selects the type of that name; false, leaving the selection as it was, when there is none.
    bool select(const QString& name);
    QString type() const;  // 类别 of the current row, empty when none
    QString price() const; // 价格 as text
    QString icon() const;  // 图标
    int count() const;
    QTableView* popup() const;

signals:
    void currentChanged();

private:
    QString column(int col) const;

    QComboBox* m_box;
    QStandardItemModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QTableView* m_view;
};

} // namespace entry
