// The grid layout file dbgirdset.ini as the data list restores it, and its sections as read.
#include "fuzzsupport.h"
#include "grid/datagrid.h"
#include "grid/layoutfile.h"

// Each run replaces the file in the shared folder, then feeds it to both readers: the section
// reader alone and the full restore onto a live grid.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    const QString path = fuzz::writeFile(QStringLiteral("dbgirdset.ini"), fuzz::bytes(data, size));
    grid::ini::Entries entries;
    grid::ini::readSection(path, QStringLiteral("main"), entries);
    // Qt widgets need the application made above. The grid is never deleted, so no widget
    // destructor runs at exit.
    static grid::DataGrid* grid = [] {
        auto* g = new grid::DataGrid;
        g->setObjectName(QStringLiteral("DBGrid2"));
        return g;
    }();
    // Set again for each input, since the grid outlives it.
    grid->setColumns({grid::ColumnSpec(QStringLiteral("编号"), QStringLiteral("ID"), 60),
                      grid::ColumnSpec(QStringLiteral("车牌号"), QStringLiteral("车牌号"), 90),
                      grid::ColumnSpec(QStringLiteral("总收费额"), QStringLiteral("总收费额"), 70),
                      grid::ColumnSpec(QStringLiteral("备注"), QStringLiteral("备注"), 120)});
    grid::restoreGridLayout(*grid, fuzz::folder());
    return 0;
}
