// Number conversion (typed text to numbers, numbers to text, number pictures, the engine's binding to
// a column's kind) and the text filter of the entry page's fields.
#include "core/error.h"
#include "core/isnumber.h"
#include "core/localformat.h"
#include "entry/entrytextvalidator.h"
#include "fuzzsupport.h"
#include "grid/column.h"
#include "jet/binding.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // As UTF-16 too, lone surrogates and all, as an input method may commit it.
    const QString text = QString::fromUtf8(input);
    QString utf16(reinterpret_cast<const QChar*>(input.constData()), input.size() / 2);

    core::Is_Number(text);
    if (const std::optional<double> v = core::fmt::toNumber(text)) {
        core::fmt::number(*v);
        grid::formatNumber(*v, QStringLiteral("#,##0.00"));
    }
    try {
        core::fmt::wholeNumber(text);
    } catch (const core::Error&) {
    }
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        core::fmt::number(d);
        grid::formatNumber(d, QString::fromUtf8(input.mid(sizeof d)));
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            grid::formatNumber(qlonglong(d), QString::fromUtf8(input.mid(sizeof d)));
    }
    for (const jet::Kind kind : {jet::Kind::Number, jet::Kind::Whole, jet::Kind::DateTime, jet::Kind::Text}) {
        try {
            jet::convertForColumn(QVariant(text), kind, QStringLiteral("总收费额"));
        } catch (const core::Error&) {
        }
    }
    static entry::EntryTextValidator validator(QStringLiteral("/\\"), nullptr);
    for (QString* s : {const_cast<QString*>(&text), &utf16}) {
        QString copy = *s;
        int pos = int(copy.size());
        validator.validate(copy, pos);
    }
    return 0;
}
