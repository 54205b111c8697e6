/*
 * Stops at the first ASCII digit; full-width digits do not count.
 */
#include "core/isnumber.h"

namespace core {

bool Is_Number(const QString& text)
{
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return true;
    }
    return false;
}

} // namespace core
