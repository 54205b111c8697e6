#include "lanes/uploader.h"

#include "core/clock.h"
#include "jet/error.h"
#include "jet/outbox.h"
#include "server/batch.h"
#include "server/error.h"
#include "server/heldchanges.h"

#include <chrono>

namespace lanes {

Uploader::Uploader(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings)
    : Uploader(laneDatabase, lane, settings, Options())
{
}

Uploader::Uploader(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings,
                   Options options)
    : m_path(laneDatabase), m_lane(lane), m_settings(settings), m_options(options)
{
    m_state.offlineSince = core::Clock::now();
}

Uploader::~Uploader()
{
    stop();
}

void Uploader::start()
{
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
}

void Uploader::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Uploader::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

SyncState Uploader::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void Uploader::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_woken; });
    m_woken = false;
}

void Uploader::run()
{
    std::unique_ptr<jet::Outbox> outbox;
    std::unique_ptr<server::Connection> conn;
    QDateTime lastCheck;
    QDateTime lastSummary;
    bool summaryKnown = true; // false once the server has said it has no summary (an older schema)
    // The status line's figures from the server; a server without them is told apart from a fault.
    const auto readSummary = [&] {
        lastSummary = core::Clock::now();
        if (!summaryKnown)
            return;
        try {
            const server::LaneSummary s = server::HeldChanges::laneSummary(*conn, m_lane);
            std::lock_guard lock(m_mutex);
            m_state.openConflicts = s.openConflicts;
            m_state.openQuarantined = s.openQuarantined;
            m_state.finalSettlement = s.finalThrough;
        } catch (const server::Error& e) {
            if (e.sqlState() != QLatin1String("42883"))
                throw;
            summaryKnown = false;
        }
    };
    const auto stopping = [this] {
        std::lock_guard lock(m_mutex);
        return m_stop;
    };
    const auto offline = [&](const QString& why) {
        conn.reset();
        std::lock_guard lock(m_mutex);
        if (m_state.connected || !m_state.offlineSince.isValid())
            m_state.offlineSince = core::Clock::now();
        m_state.connected = false;
        m_state.lastError = why;
    };
    while (!stopping()) {
        try {
            if (!outbox)
                outbox = std::make_unique<jet::Outbox>(m_path);
            const qint64 pending = outbox->pending();
            {
                std::lock_guard lock(m_mutex);
                m_state.pending = pending;
            }
            if (!conn) {
                conn = std::make_unique<server::Connection>(m_settings);
                lastCheck = core::Clock::now();
                summaryKnown = true;
                lastSummary = QDateTime();
                std::lock_guard lock(m_mutex);
                m_state.connected = true;
                m_state.offlineSince = QDateTime();
                m_state.lastError.clear();
            }
            if (pending == 0) {
                if (lastCheck.msecsTo(core::Clock::now()) >= m_options.checkMs) {
                    // The heartbeat also tells the station that nothing is waiting here.
                    server::reportPending(*conn, m_lane, 0);
                    lastCheck = core::Clock::now();
                }
                if (!lastSummary.isValid() || lastSummary.msecsTo(core::Clock::now()) >= m_options.checkMs)
                    readSummary();
                pause(m_options.idleMs);
                continue;
            }
            const QList<jet::Outbox::Change> changes = outbox->next(m_options.batchSize);
            if (changes.isEmpty())
                continue;
            const server::BatchResult r = server::applyBatch(*conn, m_lane, jet::Outbox::toJson(changes),
                                                             qMax<qint64>(0, pending - changes.size()));
            // The server has committed: only now do the changes leave the outbox. Should the lane
            // stop before this, they are sent again and the server recognises them.
            outbox->markSent(changes.last().seq);
            lastCheck = core::Clock::now();
            {
                std::lock_guard lock(m_mutex);
                m_state.lastUpload = lastCheck;
                m_state.sent += r.received;
                m_state.duplicates += r.duplicates;
                m_state.conflicts += r.conflicts;
                m_state.quarantined += r.quarantined;
                m_state.pending = qMax<qint64>(0, pending - changes.size());
                ++m_state.batches;
            }
            // A short batch means the outbox is drained: the next changes are gathered for a while
            // instead of being sent, and marked in the lane's file, one commit after another beside
            // the lane's own.
            if (changes.size() < m_options.batchSize) {
                readSummary();
                pause(m_options.idleMs);
            } else if (lastSummary.isValid() &&
                       lastSummary.msecsTo(core::Clock::now()) >= m_options.checkMs) {
                readSummary();
            }
        } catch (const server::Error& e) {
            offline(e.message());
            pause(m_options.retryMs);
        } catch (const core::Error& e) {
            // The lane's file could not be read or written just now (busy, replaced): try again.
            outbox.reset();
            {
                std::lock_guard lock(m_mutex);
                m_state.lastError = e.message();
            }
            pause(m_options.retryMs);
        }
    }
}

} // namespace lanes
