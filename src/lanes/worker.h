#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lanes {

// A thread of its own that runs one loop until it is stopped; between rounds the loop pauses until
// a time has passed, it is woken, or it is stopped. The uploader and the master-data pull each run
// on one.
class Worker
{
public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `loop` on the thread unless it runs already; `loop` returns once stopping() is true.
    void start(std::function<void()> loop);
    // Asks the loop to end, wakes it and waits for the thread.
    void stop();
    // Ends a pause now, so that the loop runs its next round at once.
    void wake();
    bool stopping() const;
    // Waits up to `ms` milliseconds, less when woken or stopped.
    void pause(int ms);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_woken = false;
    std::thread m_thread;
};

} // namespace lanes
