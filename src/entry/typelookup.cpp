/*
 * Fills a combo box with vehicle types and prices from an open query and answers for the selected
 * row. The rows are copied into an item model, and a proxy between model and box does the sorting,
 * so box rows are proxy rows and may differ from the query's order. load() replaces the rows and
 * then announces the selection once through currentChanged.
 */
#include "entry/typelookup.h"

#include "jet/query.h"
#include "store/vehicletypes.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

namespace entry {

namespace {
// Holds the value to sort by, apart from the displayed text.
constexpr int kSortRole = Qt::UserRole + 1;
constexpr int kIconRole = Qt::UserRole + 2;
} // namespace

// The lookup is a child of the box, and both models are children of the lookup, so deleting the
// box frees them all.
TypeLookup::TypeLookup(QComboBox* box)
    : QObject(box), m_box(box), m_model(new QStandardItemModel(0, 2, this)),
      m_proxy(new QSortFilterProxyModel(this)), m_view(new QTableView)
{
    m_model->setHorizontalHeaderLabels({QStringLiteral("类别"), QStringLiteral("价格")});
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(kSortRole);

    m_box->setModel(m_proxy);
    m_box->setModelColumn(0);
    m_box->setView(m_view); // the box takes the view over
    m_box->setMaxVisibleItems(22);

    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->show();
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setSortingEnabled(true);
    // Enabling sorting sorts the view at once; column -1 puts the proxy back into source order.
    m_view->sortByColumn(-1, Qt::AscendingOrder); // list order until a title is clicked
    m_view->setMinimumWidth(300);
    m_view->setColumnWidth(0, 180);

    connect(m_box, &QComboBox::currentIndexChanged, this, &TypeLookup::currentChanged);
}

void TypeLookup::load(jet::Query& listAdo)
{
    store::VehicleTypes(listAdo).openList();

    // Without the block, removing and adding rows would report selection changes from a
    // half-filled list.
    QSignalBlocker block(m_box);
    m_model->removeRows(0, m_model->rowCount());
    for (listAdo.first(); !listAdo.eof(); listAdo.next()) {
        const jet::Field price = listAdo.field(QStringLiteral("价格"));
        auto* name = new QStandardItem(listAdo.field(QStringLiteral("类别")).asString());
        name->setData(name->text(), kSortRole);
        name->setData(listAdo.field(QStringLiteral("图标")).asString(), kIconRole);
        name->setEditable(false);
        auto* fee = new QStandardItem(price.asString());
        // Prices sort as numbers: 5 comes before 40, while as text "40" would come first. A null
        // price gets an empty sort value instead of 0.
        fee->setData(price.isNull() ? QVariant() : QVariant(price.asFloat()), kSortRole);
        fee->setEditable(false);
        m_model->appendRow({name, fee});
    }
    // Back on the first row, where the box starts.
    listAdo.first();
    m_box->setCurrentIndex(m_model->rowCount() > 0 ? 0 : -1);
    block.unblock();
    // Signals blocked on the box are lost, not delayed, so the change is announced here, even when
    // the list is empty.
    emit currentChanged();
}

// The whole name must match, including case. Selecting the row that is already current sends no
// signal.
bool TypeLookup::select(const QString& name)
{
    const int row = m_box->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (row < 0)
        return false;
    m_box->setCurrentIndex(row);
    return true;
}

// The box's row has to be looked up in the proxy; after a sort the same number in m_model is a
// different type.
QString TypeLookup::column(int col) const
{
    const int row = m_box->currentIndex();
    if (row < 0)
        return QString();
    return m_proxy->index(row, col).data().toString();
}

QString TypeLookup::type() const
{
    return column(0);
}

QString TypeLookup::price() const
{
    return column(1);
}

QString TypeLookup::icon() const
{
    const int row = m_box->currentIndex();
    if (row < 0)
        return QString();
    return m_proxy->index(row, 0).data(kIconRole).toString();
}

int TypeLookup::count() const
{
    return m_model->rowCount();
}

QTableView* TypeLookup::popup() const
{
    return m_view;
}

} // namespace entry
