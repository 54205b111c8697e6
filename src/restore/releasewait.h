#pragma once

#include <functional>

namespace restore {

// Waiting for another program to let go of the working database: asks again and again, with a pause
// between attempts during which the event loop runs, so that the window stays drawn and can be closed.
class ReleaseWait
{
public:
    static constexpr int kAttempts = 40;
    static constexpr int kIntervalMs = 500;

    // Pauses, then asks `goOn` (false stops the wait) and `released`, up to the number of attempts.
    // True as soon as `released` answers true.
    static bool until(const std::function<bool()>& released, const std::function<bool()>& goOn);

    // Test hook: `pause` runs in place of the real pause, with the attempt's number from 1, and no time
    // passes; `attempts` limits the wait. A null pause restores the real one.
    static void setPause(std::function<void(int attempt)> pause, int attempts = kAttempts);
};

} // namespace restore
