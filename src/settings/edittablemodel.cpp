/*
 * Keeps the rows of an editable list in memory and lets one at a time be changed before it goes
 * through the RowWriter. setData() or insertRowAt() makes a row pending; post() writes it,
 * cancel() drops it, and leaveRow() picks between the two by whether something was typed. m_state,
 * m_pending and m_modified are set together in setState(), after which setData() raises
 * m_modified. reload() has to come first, as it supplies the fields that columns are matched to.
 */
#include "settings/edittablemodel.h"

#include "jet/query.h"

namespace settings {

RowWriter::~RowWriter() = default;

// The columns are copied, but the writer is held by reference and must stay alive as long as the
// model uses it.
EditTableModel::EditTableModel(const QVector<GridColumn>& columns, RowWriter& writer, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns), m_writer(writer)
{
    m_fieldOfColumn.fill(-1, m_columns.size());
}

EditTableModel::~EditTableModel() = default;

const QVector<GridColumn>& EditTableModel::columns() const
{
    return m_columns;
}

void EditTableModel::reload()
{
    // Read before the reset begins, so a throw here leaves the old rows and the pending edit as
    // they were.
    store::TableRows read = m_writer.read();
    beginResetModel();
    m_fields = read.fields;
    m_kinds = read.kinds;
    m_rows.clear();
    for (const QVector<QVariant>& r : read.rows)
        m_rows << Row{r, r};
    // A column whose field was not read gets -1: it shows as empty text and cannot be edited.
    for (int c = 0; c < m_columns.size(); ++c)
        m_fieldOfColumn[c] = static_cast<int>(m_fields.indexOf(m_columns[c].field));
    setBrowse();
    endResetModel();
}

void EditTableModel::clear()
{
    beginResetModel();
    m_rows.clear();
    setBrowse();
    endResetModel();
}

EditTableModel::State EditTableModel::state() const
{
    return m_state;
}

int EditTableModel::pendingRow() const
{
    return m_pending;
}

void EditTableModel::setBrowse()
{
    setState(State::Browse, -1);
}

void EditTableModel::setState(State state, int pending)
{
    m_state = state;
    m_pending = pending;
    m_modified = false;
    // The vertical header marks the pending row, so it is redrawn for the old and the new one;
    // with no rows the range would end at -1.
    if (!m_rows.isEmpty())
        emit headerDataChanged(Qt::Vertical, 0, static_cast<int>(m_rows.size()) - 1);
}

int EditTableModel::leaveRowBefore(int row)
{
    // A new row nothing was typed into goes away, and the rows after it move up by one.
    const bool dropped = m_state == State::Insert && !m_modified;
    const int pending = m_pending;
    leaveRow();
    // With an untouched new row 2 pending, a target of 5 becomes 4, while 2 stays 2 and now means
    // the row that followed it.
    return dropped && pending < row ? row - 1 : row;
}

int EditTableModel::insertRowAt(int row)
{
    row = leaveRowBefore(row);
    // Bounded only after the pending row has been left, since that can shorten the list.
    row = qBound(0, row, static_cast<int>(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    // The values get one null entry per field, because setData() writes into them by field index.
    m_rows.insert(row, Row{{}, QVector<QVariant>(m_fields.size())});
    endInsertRows();
    setState(State::Insert, row);
    return row;
}

void EditTableModel::post()
{
    if (m_state == State::Browse)
        return;
    Row& row = m_rows[m_pending];
    // A refused write throws here: the row keeps what was typed and stays pending.
    const QVector<QVariant> stored =
        m_state == State::Insert ? m_writer.insert(row.values) : m_writer.update(row.stored, row.values);
    row.stored = stored;
    row.values = stored;
    const int r = m_pending;
    setBrowse();
    emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void EditTableModel::leaveRow()
{
    if (m_state == State::Browse)
        return;
    // Edit is entered only by typing, so cancel() is reached here just for an untouched new row.
    if (m_modified)
        post();
    else
        cancel();
}

void EditTableModel::cancel()
{
    if (m_state == State::Browse)
        return;
    const int r = m_pending;
    const State was = m_state;
    // Back to Browse before the row is taken out: the removal can move the grid's cursor, and
    // EditGrid::currentChanged() would otherwise find the row still pending and leave it again.
    setBrowse();
    if (was == State::Insert) {
        beginRemoveRows(QModelIndex(), r, r);
        m_rows.remove(r);
        endRemoveRows();
    } else {
        m_rows[r].values = m_rows[r].stored;
        emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    }
}

void EditTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (m_pending == row && m_state == State::Insert) {
        cancel();
        return;
    }
    // Leaving another pending row may post it; if that is refused, the throw comes before anything
    // is deleted.
    if (m_pending != -1 && m_pending != row)
        row = leaveRowBefore(row);
    // The writer goes first, so a refused deletion leaves the row and its edits in the list.
    m_writer.remove(m_rows[row].stored);
    if (m_pending == row)
        setBrowse();
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.remove(row);
    endRemoveRows();
}

QString EditTableModel::textOf(const Row& row, int field) const
{
    if (field < 0 || field >= row.values.size())
        return QString();
    const QVariant& v = row.values[field];
    // Typed text is a string whatever the field's kind, and is shown exactly as typed.
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return jet::Field(v, m_kinds.value(field, jet::Kind::Unknown)).asString();
}

QString EditTableModel::text(int row, const QString& field) const
{
    if (row < 0 || row >= m_rows.size())
        return QString();
    return textOf(m_rows[row], static_cast<int>(m_fields.indexOf(field)));
}

int EditTableModel::fieldOf(int column) const
{
    return m_fieldOfColumn.value(column, -1);
}

int EditTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int EditTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant EditTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return textOf(m_rows[index.row()], fieldOf(index.column()));
}

bool EditTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int field = fieldOf(index.column());
    // One row is edited at a time: the grid leaves the pending row before another one is edited.
    if (field < 0 || (m_pending != -1 && m_pending != index.row()))
        return false;
    Row& row = m_rows[index.row()];
    const QString text = value.toString();
    // Closing an editor without a change must not make the row pending, and the value keeps its
    // stored type instead of turning into text.
    if (text == textOf(row, field))
        return true;
    row.values[field] = text;
    if (m_state == State::Browse)
        setState(State::Edit, index.row());
    m_modified = true;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags EditTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && fieldOf(index.column()) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant EditTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return m_columns.value(section).title;
    // The pending row is marked as a data set marks it: "*" new, "I" in edit.
    if (section != m_pending)
        return QString();
    return m_state == State::Insert ? QStringLiteral("*") : QStringLiteral("I");
}

} // namespace settings
