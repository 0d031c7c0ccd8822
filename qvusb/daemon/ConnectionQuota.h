// Counts the connections each user holds, so that one user's processes cannot take every
// connection (and the thread and buffers each brings) the daemon is willing to have.
#pragma once

#include <cstddef>
#include <map>
#include <sys/types.h>

namespace qvusb {

class ConnectionQuota {
public:
    explicit ConnectionQuota(std::size_t perUser) : m_perUser(perUser) {}

    // Counts one more connection of `uid`; false (and nothing counted) when it holds the most
    // already.
    bool admit(uid_t uid)
    {
        std::size_t& held = m_held[uid];
        if (held >= m_perUser)
            return false;
        ++held;
        return true;
    }
    void release(uid_t uid)
    {
        const auto found = m_held.find(uid);
        if (found == m_held.end())
            return;
        if (--found->second == 0)
            m_held.erase(found);
    }
    std::size_t held(uid_t uid) const
    {
        const auto found = m_held.find(uid);
        return found == m_held.end() ? 0 : found->second;
    }

private:
    const std::size_t m_perUser;
    std::map<uid_t, std::size_t> m_held;
};

} // namespace qvusb
