#pragma once

#include <QString>

namespace core {

// The numeric test used before a number typed by the user is stored: true when the text holds at
// least one decimal digit "0" to "9" (so "12abc" passes and "abc" does not); an empty text is no number.
bool Is_Number(const QString& text);

} // namespace core
