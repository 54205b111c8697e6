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
} // namespace grid
