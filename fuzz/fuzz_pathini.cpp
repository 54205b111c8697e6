// The start-up file Path.INI as the program reads it at start, whatever it holds.
#include "core/error.h"
#include "fuzzsupport.h"
#include "store/pathini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool home = [] { return qputenv("WHARFTOLL_HOME", fuzz::folder().toUtf8()); }();
    (void)home;
    fuzz::writeFile(QStringLiteral("Path.INI"), fuzz::bytes(data, size));
    try {
        if (const std::optional<QString> line = store::PathIni::readDatabaseLine())
            store::PathIni::resolve(*line);
    } catch (const core::Error&) {
    }
    return 0;
}
