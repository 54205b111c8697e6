// The Jet SQL translator and the choice of search indexes, on any statement text and bound value.
#include "fuzzsupport.h"
#include "jet/translator.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // First line: the statement; the rest: the value bound to every parameter.
    const qsizetype nl = input.indexOf('\n');
    const QString sql = QString::fromUtf8(nl < 0 ? input : input.left(nl));
    const QString value = nl < 0 ? QString() : QString::fromUtf8(input.mid(nl + 1));
    static const QDateTime now(QDate(2024, 5, 3), QTime(14, 7, 9));
    const QString translated = jet::translate(sql, now);
    const QList<jet::TrigramIndex> indexes{{QStringLiteral("数据表_检索"),
                                            QStringLiteral("数据表"),
                                            {QStringLiteral("车牌号"), QStringLiteral("ID卡号")}}};
    jet::chooseSearchIndexes(translated, indexes, [&](const QString&) { return QVariant(value); });
    jet::withoutOrder(translated);
    jet::trigramServes(value);
    jet::canonicalDateTime(value);
    return 0;
}
