// dbrestore's checks of a chosen file before anything is moved: any bytes as the file to restore.
#include "fuzzsupport.h"
#include "restore/databaserestore.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString dir = fuzz::folder() + QStringLiteral("station/");
    static const bool made = [&] { return QDir().mkpath(dir + QStringLiteral("BakData")); }();
    (void)made;
    const QString path = fuzz::writeFile(QStringLiteral("chosen.mdb"), fuzz::bytes(data, size));
    restore::DatabaseRestore restore(dir);
    restore.checkSource(path);
    return 0;
}
