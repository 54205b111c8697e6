#pragma once

#include "plates/platereader.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

namespace entry {

// Reads the plate from the vehicle's photo on a thread of its own and offers the reading, when it is
// sure enough, for the plate field. A reading that comes back after the page moved on (a
// confirmation, a reset, a new photo) is dropped.
class PlateOffer : public QObject
{
    Q_OBJECT
public:
    explicit PlateOffer(QObject* parent = nullptr);
    ~PlateOffer() override;

    // Starts reading the photo file; `minConfidence` in percent (0 switches the reading off).
    void start(const QString& photoPath, int minConfidence);
    // Drops the reading under way, if any.
    void cancel();
    // Waits for the reading under way (tests, and the page's end).
    void waitForFinished();

signals:
    // A plate read with at least the confidence asked for.
    void offered(const QString& plate, double confidence);

private:
    QFutureWatcher<plates::Reading> m_watcher;
    int m_generation = 0;
    int m_running = -1;
    int m_minConfidence = 0;
};

} // namespace entry
