#include "zemctl/StopSignals.h"

#include <cerrno>
#include <pthread.h>
#include <ctime>

namespace zemctl {

StopSignals::StopSignals()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
}

StopSignals::~StopSignals()
{
    // A request that came too late to be seen would end the process once unblocked.
    while (wait(std::chrono::milliseconds(0))) {
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

bool StopSignals::wait(std::chrono::milliseconds limit)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    timeout.tv_nsec = static_cast<long>(limit.count() % 1000) * 1'000'000;
    for (;;) {
        if (sigtimedwait(&m_signals, nullptr, &timeout) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace zemctl
