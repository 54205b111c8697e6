#pragma once

#include <QString>

class QWidget;

namespace shell {

// The login's door for the Access database of an older installation, which the engine does not open:
// it offers to import it into a new station database that then takes the file's place.
class AccessImportOffer
{
public:
    // When `path` is an Access database, asks; on "Yes" imports it (read in a child process), the old
    // file kept under a dated name once the new one is verified, and shows the outcome. A file that
    // lacks station tables is imported only after a second question naming them. On "No", or for any
    // other file, does nothing. A failed import throws store::ImportError and leaves the old file as
    // it was. Leftovers of an import killed earlier in the file's folder are removed first.
    static void run(QWidget* parent, const QString& path);
};

} // namespace shell
