#pragma once

#include <QString>

class QWidget;

namespace jet {
class Query;
}

namespace shell {

// The offer to restore from the standing copy when the database cannot be read.
class RestoreOffer
{
public:
    enum class Result {
        Declined, // "No": nothing done
        Restored, // the caller closes the main window
        Failed    // failure shown; the main window stays open
    };
    // Asks, closes the shared query (when given) so that the file is no longer in use, restores
    // and shows the outcome. An empty question is the one for a database that cannot be opened.
    static Result run(QWidget* parent, jet::Query* tempAdo = nullptr, const QString& question = QString());
};

} // namespace shell
