#pragma once

#include <QString>

namespace store {

// The program directory, the station folder: the folder named by the environment variable
// WHARFTOLL_HOME (tests, a station folder of one's choice); else, for a program installed by the
// package (read-only under /usr), the user's own station folder (installedStationDir()); else the
// folder of the running program, which the build lays out as a station folder. Always ends with '/'.
QString programDir();
QString programFile(const QString& name);

// True when the running program is the one the package installed (its folder is the package's
// folder of programs, WHARFTOLL_INSTALLED_BINDIR).
bool runsInstalled();
// The writable station folder of an installed program: $XDG_DATA_HOME/wharftoll/ (by default
// ~/.local/share/wharftoll/). Ends with '/'.
QString installedStationDir();
// The folder holding the station's programs (dbrestore beside wharftoll): the installed programs'
// folder for an installed program, the program directory otherwise. Ends with '/'.
QString programsDir();
// The ticket templates shipped with the package, copied into a new station folder.
QString installedTemplatesDir();

} // namespace store
