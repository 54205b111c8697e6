/*
 * Sends the lane's own changed master rows to the station server and then takes the server's newer
 * rows into the lane's file, both in one pass of round(). A worker thread started by start()
 * repeats that pass over a connection it keeps until a server error, while once() makes a single
 * pass on the caller's thread over a connection of its own. Both ways share m_state, which is
 * written and read under m_mutex, so the counts of once() add to those of the thread.
 */
#include "lanes/masterpull.h"

#include "core/clock.h"
#include "jet/error.h"
#include "jet/mastercopy.h"
#include "server/error.h"
#include "server/masterdata.h"

#include <chrono>
#include <memory>

namespace lanes {

MasterPull::MasterPull(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings)
    : MasterPull(laneDatabase, lane, settings, Options())
{
}

MasterPull::MasterPull(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings,
                       Options options)
    : m_path(laneDatabase), m_lane(lane), m_settings(settings), m_options(options)
{
}

MasterPull::~MasterPull()
{
    stop();
}

void MasterPull::start()
{
    m_worker.start([this] { run(); });
}

void MasterPull::stop()
{
    m_worker.stop();
}

void MasterPull::wake()
{
    m_worker.wake();
}

bool MasterPull::once(int connectTimeoutSeconds)
{
    // The short timeout goes into a copy, so the worker's own connections keep the configured one.
    server::ConnectionSettings s = m_settings;
    s.connectTimeoutSeconds = connectTimeoutSeconds;
    try {
        server::Connection conn(s);
        round(conn);
        return true;
    } catch (const core::Error& e) {
        qInfo("master data: not taken from the station server now (%s)", qPrintable(e.message()));
        return false;
    }
}

MasterState MasterPull::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void MasterPull::run()
{
    // Kept from round to round. A server error drops it, so the next pass connects anew; an error
    // of the lane's file leaves it open.
    std::unique_ptr<server::Connection> conn;
    const auto stopping = [this] { return m_worker.stopping(); };
    while (!stopping()) {
        int wait = m_options.intervalMs;
        try {
            if (!conn) {
                conn = std::make_unique<server::Connection>(m_settings);
                std::lock_guard lock(m_mutex);
                m_state.connected = true;
                m_state.lastError.clear();
            }
            round(*conn);
        } catch (const server::Error& e) {
            // The server is away: the lane works on with its copy and asks again later.
            conn.reset();
            std::lock_guard lock(m_mutex);
            m_state.connected = false;
            m_state.lastError = e.message();
            wait = m_options.retryMs;
        } catch (const core::Error& e) {
            // The lane's file was busy or could not be written just now: the next round tries again.
            std::lock_guard lock(m_mutex);
            m_state.lastError = e.message();
            wait = m_options.retryMs;
        }
        m_worker.pause(wait);
    }
}

void MasterPull::round(server::Connection& conn)
{
    jet::MasterCopy copy(m_path);
    // The lane's own changes first, so that the pull after them finds them the station's.
    for (;;) {
        // Ends on an empty or a short batch: with 1200 changes and a batch size of 500 it sends
        // 500, 500 and 200 and stops, while with exactly 1000 a third read finds nothing. It
        // relies on answered() taking the changes off the queue, refused ones included, or the
        // same batch would come back.
        const QList<jet::MasterCopy::Change> changes = copy.changes(m_options.batchSize);
        if (changes.isEmpty())
            break;
        const QList<jet::MasterCopy::Answer> answers = jet::MasterCopy::parseAnswers(
            server::masterdata::push(conn, m_lane, jet::MasterCopy::toJson(changes)));
        const jet::MasterCopy::Applied a = copy.answered(changes, answers, m_lane);
        // Taken after the server and file work and released at the end of each turn, so state()
        // does not wait on the network.
        std::lock_guard lock(m_mutex);
        for (const jet::MasterCopy::Answer& x : answers) {
            if (x.status == QLatin1String("applied") || x.status == QLatin1String("same")) {
                ++m_state.sent;
            } else if (x.status == QLatin1String("conflict")) {
                ++m_state.conflicts;
                qWarning("master data: the change of %s \"%s\" at lane %d was made on an older version; "
                         "the station server kept its row and holds both as a conflict",
                         qPrintable(x.table), qPrintable(x.key), m_lane);
            } else {
                ++m_state.refused;
                qWarning("master data: the station server refused the change of %s \"%s\" at lane %d%s%s",
                         qPrintable(x.table), qPrintable(x.key), m_lane, x.reason.isEmpty() ? "" : ": ",
                         qPrintable(x.reason));
            }
        }
        m_state.keptLocal += a.keptLocal;
        if (changes.size() < m_options.batchSize)
            break;
    }
    qint64 version = 0;
    const qint64 since = copy.version();
    const QList<jet::MasterCopy::Row> rows =
        jet::MasterCopy::parseRows(server::masterdata::changesSince(conn, since), &version);
    jet::MasterCopy::Applied a;
    // The version can move on with no rows in the reply; it is stored all the same, so the next
    // request starts from there.
    if (!rows.isEmpty() || version != since)
        a = copy.apply(rows, version, m_lane);
    if (a.keptLocal > 0)
        qWarning("master data: %d monthly card(s) of another lane share a number with a card issued at "
                 "lane %d; the lane keeps its own card (a card-number conflict on the station server)",
                 a.keptLocal, m_lane);
    std::lock_guard lock(m_mutex);
    // Keeps the shown version from falling below the copy's own if the reply carried a lower one.
    m_state.version = qMax(version, since);
    m_state.lastPull = core::Clock::now();
    m_state.pulled += a.written;
    m_state.keptLocal += a.keptLocal;
    ++m_state.rounds;
}

} // namespace lanes
