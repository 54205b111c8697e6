/*
 * Turns whatever a handler throws into one error box and a false result, picking the text by
 * exception type, with a fixed text for unknown ones.
 */
#include "ui/guard.h"

#include "core/error.h"
#include "ui/dialogs.h"

#include <QString>
#include <exception>

namespace ui {

bool guard(QWidget* parent, const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const core::Error& e) {
        Dialogs::error(parent, e.message());
    } catch (const std::exception& e) {
        Dialogs::error(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        Dialogs::error(parent, QStringLiteral("未知错误"));
    }
    return false;
}

} // namespace ui
