#pragma once

#include <QString>

class QWidget;

namespace shell {

// The login's door for the Access database of an older installation, which the engine does not open:
// it offers to import it into a new station database that then takes the file's place.
class AccessImportOffer
{
public:
    // When `path` is an Access database, asks; on "Yes" imports it, the old file kept under a dated
    // name once the new one is verified, and shows the outcome. On "No", or for any other file, does
    // nothing. A failed import throws store::ImportError and leaves the old file as it was.
    static void run(QWidget* parent, const QString& path);
};

} // namespace shell
