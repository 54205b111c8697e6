#pragma once

#include "store/tablerows.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

namespace settings {

// One column of an editable list: the field it shows, its title and width, and the values offered
// in its drop-down list (none: a plain text cell).
struct GridColumn
{
    QString field;
    QString title;
    int width = 100;
    QStringList pickList;
};

// Reads and writes the rows of one editable list. Values go in the order of the fields read; a cell
// the user edited holds the text typed, the others their values as stored. Each write returns the row
// as it is now stored; a refused write throws and leaves the table as it was.
class RowWriter
{
public:
    virtual ~RowWriter();
    virtual store::TableRows read() = 0;
    virtual QVector<QVariant> insert(const QVector<QVariant>& values) = 0;
    virtual QVector<QVariant> update(const QVector<QVariant>& stored, const QVector<QVariant>& values) = 0;
    virtual void remove(const QVector<QVariant>& stored) = 0;
};

// The rows of a small table edited in place, one row at a time, like a data set: a row the user
// changes is in edit, a new row is in insert until it is posted. Posting writes it through the
// writer; a refused row keeps what was typed and stays in edit. Only the listed columns are shown.
class EditTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class State { Browse, Edit, Insert };

    EditTableModel(const QVector<GridColumn>& columns, RowWriter& writer, QObject* parent = nullptr);
    ~EditTableModel() override;

    const QVector<GridColumn>& columns() const;
    // Reads the rows anew; what was being edited is dropped.
    void reload();
    // No rows: the list is closed.
    void clear();

    State state() const;
    // The row in edit or insert; -1 when none is.
    int pendingRow() const;
    // A new empty row before `row` (rowCount() appends) after the pending row has been left; its index.
    int insertRowAt(int row);
    // Writes the pending row, even a new row nothing was typed into; nothing when no row is pending.
    void post();
    // Leaving the pending row: posted when something was typed into it, otherwise dropped.
    void leaveRow();
    // Drops what was typed into the pending row; a new row goes away.
    void cancel();
    // Deletes a row at once. A new row not yet posted is only dropped; a row in edit loses its edits.
    void removeRowAt(int row);

    // A field's value as shown: the text typed, or the stored value's text.
    QString text(int row, const QString& field) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QVector<QVariant> stored; // as read or last written; empty for a new row
        QVector<QVariant> values; // as shown, with the texts typed
    };
    QString textOf(const Row& row, int field) const;
    int fieldOf(int column) const;
    void setBrowse();
    void setState(State state, int pending);
    // Leaves the pending row; `row` as it stands afterwards.
    int leaveRowBefore(int row);

    QVector<GridColumn> m_columns;
    RowWriter& m_writer;
    QStringList m_fields;
    QVector<jet::Kind> m_kinds;
    QVector<int> m_fieldOfColumn;
    QVector<Row> m_rows;
    State m_state = State::Browse;
    int m_pending = -1;
    bool m_modified = false;
};

} // namespace settings
