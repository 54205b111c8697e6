// The reader of older stations' Access files: the header, the catalogue and every row of every table.
#include "fuzzsupport.h"
#include "store/jetfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeFile(QStringLiteral("old.mdb"), fuzz::bytes(data, size));
    try {
        store::JetHeader::read(path);
        store::JetFile file(path);
        for (const QString& name : file.tableNames()) {
            try {
                std::unique_ptr<store::JetTable> table = file.openTable(name);
                QList<store::JetValue> values;
                for (int rows = 0; rows < 100000 && table->next(values); ++rows) {
                }
            } catch (const store::ImportError&) {
            }
        }
    } catch (const store::ImportError&) {
    }
    return 0;
}
