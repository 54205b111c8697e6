/*
 * Runs a caller's loop on one thread; two flags under one mutex let other threads cut its pauses
 * short.
 */
#include "lanes/worker.h"

#include <chrono>

namespace lanes {

Worker::~Worker()
{
    stop();
}

void Worker::start(std::function<void()> loop)
{
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread(std::move(loop));
}

void Worker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so pause() cannot miss it between testing the flags and sleeping.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Worker::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

bool Worker::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void Worker::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_woken; });
    // Wakes sent before or during this pause count as one and are spent here.
    m_woken = false;
}

} // namespace lanes
