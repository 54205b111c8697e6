#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace grid {

// One INI file in the station's code page (GBK) with CR LF line ends, as the grid layout file
// dbgirdset.ini is kept. Section and key names match without regard to case.
namespace ini {

using Entries = QList<QPair<QString, QString>>;

// The keys and values of one section, in file order. False (and no entries) when the file cannot
// be read or holds no such section. A line that is not valid GBK is skipped, not guessed at.
bool readSection(const QString& path, const QString& section, Entries& entries);

// Erases the section and writes it anew with the entries given; the rest of the file is kept as it
// is. Creates the file when missing. Throws core::Error when a text cannot be written in GBK
// (nothing is written then) or the file cannot be written.
void writeSection(const QString& path, const QString& section, const Entries& entries);

} // namespace ini

class DataGrid;

// The layout file of the data list grid: "dbgirdset.ini" in the program folder, section "main", one key
// per column, the grid's object name ("DBGrid2"), a full stop and the column's field, with seven
// numbers: position, width, sort marker, visible, sort index, drop-down rows, drop-down width.
QString layoutFilePath(const QString& programDir);

// Saves the grid's columns (the main window does so first when it closes). Throws core::Error when
// the file cannot be written; the caller reports it and closes all the same.
void saveGridLayout(const DataGrid& grid, const QString& programDir);

// Restores width, visibility and position of the columns found (the main window does so when it is
// shown after login). A missing or unreadable file or section leaves the design layout and returns
// false; a number that does not parse leaves its setting; sort markers are not restored.
bool restoreGridLayout(DataGrid& grid, const QString& programDir);

} // namespace grid
