/*
 * Reads a plate on a worker thread and emits it only if its run is still current and sure enough.
 * A generation counter decides what is current.
 */
#include "entry/plateoffer.h"

#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

namespace entry {

PlateOffer::PlateOffer(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<plates::Reading>::finished, this, [this] {
        if (m_running != m_generation || m_watcher.isCanceled())
            return;
        // A confidence of 0.85 becomes 85, which passes a minimum of 85 but not 86.
        const plates::Reading r = m_watcher.result();
        if (r.found() && r.confidence * 100.0 >= m_minConfidence)
            emit offered(r.text, r.confidence);
    });
}

PlateOffer::~PlateOffer()
{
    cancel();
    m_watcher.waitForFinished();
}

void PlateOffer::start(const QString& photoPath, int minConfidence)
{
    // Comes before the switch-off check, so a minimum of 0 also drops an earlier reading.
    cancel();
    if (minConfidence <= 0)
        return;
    m_minConfidence = minConfidence;
    m_running = m_generation;
    m_watcher.setFuture(QtConcurrent::run([photoPath] {
        static const plates::PlateReader reader;
        return reader.read(QImage(photoPath));
    }));
}

void PlateOffer::cancel()
{
    // The worker keeps running; if run 1 finishes when the generation is 2, its result is ignored.
    ++m_generation;
}

void PlateOffer::waitForFinished()
{
    m_watcher.waitForFinished();
}

} // namespace entry
