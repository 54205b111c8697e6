#pragma once

#include "grid/column.h"

#include <QDialog>
#include <QStringList>
#include <QVector>
#include <optional>

class QListWidget;
class QPushButton;

namespace grid {
class DataGrid;
}

namespace cards {

// "导出字段选定": the columns of a list to export, each with a check box, all ticked at first.
// OK stays disabled while no column is ticked.
class ColumnChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    ColumnChoiceDialog(const QVector<grid::ColumnSpec>& columns, QWidget* parent = nullptr);
    ~ColumnChoiceDialog() override;

    // The ticked columns, in the order offered.
    QVector<grid::ColumnSpec> chosen() const;
    void setTicked(const QStringList& titles);

    // Offers the grid's visible columns in display order and returns the ticked ones; nullopt when
    // the user cancels. In the dialogs' test mode nothing appears: the answer comes from
    // setNextChoice (the titles to tick, or nullopt for cancel); with none queued it throws core::Error.
    static std::optional<QVector<grid::ColumnSpec>> choose(QWidget* parent, const grid::DataGrid& grid);

    // Test hooks.
    static void setNextChoice(const std::optional<QStringList>& titles);
    // The titles the last choice offered, in order.
    static QStringList lastOffered();

private:
    void updateOk();

    QVector<grid::ColumnSpec> m_columns;
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace cards
