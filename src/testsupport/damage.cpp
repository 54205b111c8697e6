/*
 * Overwrites the start of one table page in a test database with noise, so that tests can meet a
 * damaged file. SQLite itself names the page and its size; then the file is written directly, past
 * the database engine.
 */
#include "damage.h"

#include "jet/database.h"
#include "testdatabase.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

namespace testsupport {

bool damageLeafPage(TestDatabase& db, const QString& table, int bytes)
{
    // The fourth leaf page: not the first rows, which the station's own statements read often.
    const qint64 page =
        db.scalar(QStringLiteral("select pageno from dbstat where name=:str1 and pagetype='leaf' "
                                 "order by pageno limit 1 offset 3"),
                  {table})
            .toLongLong();
    const qint64 pageSize = db.scalar(QStringLiteral("pragma page_size")).toLongLong();
    // Page 1 carries the database header and is refused too.
    if (page < 2 || pageSize < 512 || bytes > pageSize)
        return false;
    jet::Database::releaseAll();
    QByteArray noise(bytes, Qt::Uninitialized);
    // A fixed seed gives the same noise at each run.
    QRandomGenerator random(20240503);
    for (char& c : noise)
        c = char(random.bounded(256));
    QFile f(db.databasePath());
    // Pages count from 1: page 5 of 4096 bytes starts at 4 * 4096 = 16384.
    return f.open(QIODevice::ReadWrite) && f.seek((page - 1) * pageSize) && f.write(noise) == bytes;
}

} // namespace testsupport
