#include "lanes/uploader.h"

#include "core/clock.h"
#include "jet/error.h"
#include "jet/outbox.h"
#include "server/batch.h"
#include "server/error.h"
#include "server/heldchanges.h"

#include <QFileInfo>

#include <chrono>
#include <future>
#include <optional>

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
    m_worker.start([this] { run(); });
}

void Uploader::stop()
{
    m_worker.stop();
}

void Uploader::wake()
{
    m_worker.wake();
}

SyncState Uploader::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

namespace {

// A batch read from the outbox, made ready to send.
struct Prepared
{
    QList<jet::Outbox::Change> changes;
    QByteArray json;
    qint64 sentInFile = 0; // changes marked sent still in the lane's file, as the read saw it
};

Prepared prepare(jet::Outbox& outbox, int max, qint64 after)
{
    Prepared p;
    p.changes = outbox.next(max, after, &p.sentInFile);
    if (!p.changes.isEmpty())
        p.json = jet::Outbox::toJson(p.changes);
    return p;
}

} // namespace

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
    // The next batch, read while the server applied the one before; valid only right after a
    // batch the server committed.
    std::optional<Prepared> ahead;
    const auto stopping = [this] { return m_worker.stopping(); };
    const auto offline = [&](const QString& why) {
        conn.reset();
        std::lock_guard lock(m_mutex);
        if (m_state.connected || !m_state.offlineSince.isValid())
            m_state.offlineSince = core::Clock::now();
        m_state.connected = false;
        m_state.lastError = why;
    };
    const auto setPending = [&](qint64 pending) {
        std::lock_guard lock(m_mutex);
        m_state.pending = pending;
    };
    // The changes marked sent leave the lane's file in one transaction now and then: once they are
    // many, or when the file has been still for a while, so that the removal seldom meets a
    // passage being stored.
    QDateTime fileChanged, stillSince;
    const auto trimDue = [&](qint64 sent) {
        const QDateTime changed = QFileInfo(m_path).lastModified();
        if (changed != fileChanged) {
            fileChanged = changed;
            stillSince = core::Clock::now();
        }
        return sent > 0 &&
               (sent >= m_options.trimRows || stillSince.msecsTo(core::Clock::now()) >= m_options.quietMs);
    };
    const auto trimIfDue = [&](qint64 sent) {
        if (trimDue(sent))
            outbox->trim();
    };
    while (!stopping()) {
        try {
            if (!outbox)
                outbox = std::make_unique<jet::Outbox>(m_path);
            if (!conn) {
                // Away from the server only the count is read, for the status line.
                setPending(outbox->pending());
                conn = std::make_unique<server::Connection>(m_settings);
                lastCheck = core::Clock::now();
                summaryKnown = true;
                lastSummary = QDateTime();
                std::lock_guard lock(m_mutex);
                m_state.connected = true;
                m_state.offlineSince = QDateTime();
                m_state.lastError.clear();
            }
            // One read of the lane's file a round while it is drained: the batch tells the count.
            qint64 pending;
            Prepared batch;
            if (ahead) {
                batch = std::move(*ahead);
                ahead.reset();
                // The batch read ahead holds changes that came after the last count.
                pending = qMax<qint64>(m_state.pending, batch.changes.size());
            } else {
                batch = prepare(*outbox, m_options.batchSize, 0);
                pending =
                    batch.changes.size() < m_options.batchSize ? batch.changes.size() : outbox->pending();
            }
            setPending(pending);
            if (batch.changes.isEmpty()) {
                if (lastCheck.msecsTo(core::Clock::now()) >= m_options.checkMs) {
                    // The heartbeat also tells the station that nothing is waiting here.
                    server::reportPending(*conn, m_lane, 0);
                    lastCheck = core::Clock::now();
                }
                if (!lastSummary.isValid() || lastSummary.msecsTo(core::Clock::now()) >= m_options.checkMs)
                    readSummary();
                trimIfDue(batch.sentInFile);
                m_worker.pause(m_options.idleMs);
                continue;
            }
            const qint64 after = qMax<qint64>(0, pending - batch.changes.size());
            const bool full = batch.changes.size() == m_options.batchSize;
            // While the server applies this batch, the next one is read from the lane's file (its
            // own thread, the outbox's connection used by it alone meanwhile). Should the batch
            // fail, what was read is dropped and read again from the oldest change not marked.
            // The changes marked before are removed there too when due, off the batch's path.
            std::future<Prepared> next;
            if (full)
                next =
                    std::async(std::launch::async, [&outbox, &batch, this, trim = trimDue(batch.sentInFile)] {
                        if (trim)
                            outbox->trim();
                        return prepare(*outbox, m_options.batchSize, batch.changes.last().seq);
                    });
            server::BatchResult r;
            try {
                r = server::applyBatch(*conn, m_lane, batch.json, after);
            } catch (...) {
                if (next.valid())
                    next.wait();
                throw;
            }
            if (next.valid())
                next.wait();
            // The server has committed: only now are the changes marked sent. Should the lane stop
            // before this, they are sent again and the server recognises them.
            outbox->markSent(batch.changes.last());
            lastCheck = core::Clock::now();
            {
                std::lock_guard lock(m_mutex);
                m_state.lastUpload = lastCheck;
                m_state.sent += r.received;
                m_state.duplicates += r.duplicates;
                m_state.conflicts += r.conflicts;
                m_state.quarantined += r.quarantined;
                m_state.pending = after;
                ++m_state.batches;
            }
            if (next.valid())
                ahead = next.get();
            if (ahead && ahead->changes.isEmpty())
                ahead.reset();
            if (!full)
                trimIfDue(batch.sentInFile + batch.changes.size());
            // A short batch means the outbox is drained: the next changes are gathered for a while
            // instead of being sent one by one.
            if (!full) {
                readSummary();
                m_worker.pause(m_options.idleMs);
            } else if (lastSummary.isValid() &&
                       lastSummary.msecsTo(core::Clock::now()) >= m_options.checkMs) {
                readSummary();
            }
        } catch (const server::Error& e) {
            ahead.reset();
            offline(e.message());
            m_worker.pause(m_options.retryMs);
        } catch (const core::Error& e) {
            // The lane's file could not be read or written just now (busy, replaced): try again.
            ahead.reset();
            outbox.reset();
            {
                std::lock_guard lock(m_mutex);
                m_state.lastError = e.message();
            }
            m_worker.pause(m_options.retryMs);
        }
    }
}

} // namespace lanes
