#pragma once

#include <QString>

namespace testsupport {

class TestDatabase;

// Overwrites the start of one leaf page of `table` (its header and cell pointers) with `bytes`
// random bytes, as a failing disk or a machine that lost power can. Nothing else of the file
// changes, so statements served by the indexes still work. The table needs some pages of rows.
// The connections to the file are dropped first. False when no such page was found or written.
bool damageLeafPage(TestDatabase& db, const QString& table, int bytes = 200);

} // namespace testsupport
