#pragma once

#include <chrono>
#include <csignal>

namespace zemctl {

// Ctrl+C (SIGINT) and SIGTERM as requests to stop, taken by the thread that waits for them
// instead of by a handler: while an object lives the two signals are blocked in the creating
// thread and in every thread it starts afterwards, so they stay pending until wait() takes them.
// Create it before any other thread starts.
class StopSignals {
public:
    StopSignals();
    // Takes what is still pending, then gives the old signal mask back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `limit` for a stop request; true when one came.
    bool wait(std::chrono::milliseconds limit);

private:
    sigset_t m_signals;
    sigset_t m_previous;
};

}  // namespace zemctl
