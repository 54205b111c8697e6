#pragma once

#include <QString>

namespace store {

// The program directory: the folder of the running program, or the folder named by the
// environment variable WHARFTOLL_HOME (tests, installations whose program folder is read-only).
// Always ends with '/'.
QString programDir();
QString programFile(const QString& name);

} // namespace store
