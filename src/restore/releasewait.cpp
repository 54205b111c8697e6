/*
 * Polls a condition with a pause before each round of questions, the first included; with the
 * default figures a wait without success lasts about 20 seconds (40 × 500 ms).
 */
#include "restore/releasewait.h"

#include <QEventLoop>
#include <QTimer>

namespace restore {

namespace {
struct State
{
    std::function<void(int)> pause;
    int attempts = ReleaseWait::kAttempts;
};

State& state()
{
    static State s;
    return s;
}

void realPause()
{
    QEventLoop loop;
    QTimer::singleShot(ReleaseWait::kIntervalMs, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

bool ReleaseWait::until(const std::function<bool()>& released, const std::function<bool()>& goOn)
{
    for (int attempt = 1; attempt <= state().attempts; ++attempt) {
        if (state().pause)
            state().pause(attempt);
        else
            realPause();
        // Asked before `released`, so a stopped wait answers false even when the release came
        // during the same pause.
        if (!goOn())
            return false;
        if (released())
            return true;
    }
    return false;
}

void ReleaseWait::setPause(std::function<void(int)> pause, int attempts)
{
    state().pause = std::move(pause);
    state().attempts = state().pause ? attempts : kAttempts;
}

} // namespace restore
