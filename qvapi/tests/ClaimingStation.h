#pragma once

// Another station process, made by fork: it opens the device store by name, as a separate
// program would, claims one listed board and holds it until it is killed.

#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"

#include <csignal>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qvapi::test {

class ClaimingStation {
public:
    // Picks the board to claim: the list, a listed entry and its position in the list.
    using Choice = std::function<bool(CQvDeviceList&, const _SBoardOpenParams&, int position)>;

    ClaimingStation() = default;
    ~ClaimingStation() { end(); }
    ClaimingStation(const ClaimingStation&) = delete;
    ClaimingStation& operator=(const ClaimingStation&) = delete;

    // Starts the process and waits (at most 10 s) until it has claimed the first entry `choose`
    // accepts. False when it claimed nothing.
    bool start(const std::string& storeName, const Choice& choose)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return false;
        }
        if (m_pid == 0) {
            ::close(ready[0]);
            const char answer = claim(storeName, choose) ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        pollfd waitReady{ready[0], POLLIN, 0};
        char answer = 0;
        const bool answered = ::poll(&waitReady, 1, 10000) == 1 && ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        return answered && answer == 'y';
    }

    // Kills the process, as a crash would end it, and waits for it.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }

private:
    static bool claim(const std::string& storeName, const Choice& choose)
    {
        CQVDevices devices(storeName);
        CQvDeviceList list(devices);
        _SBoardOpenParams params{};
        int position = 0;
        for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params), ++position)
            if (choose(list, params, position))
                return list.SetBoardUsed(&params, TRUE) != FALSE;
        return false;
    }

    pid_t m_pid = -1;
};

} // namespace qvapi::test
