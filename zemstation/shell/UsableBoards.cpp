/*
 * Decides for each device-store entry whether this station may open it. Three yes/no facts are
 * combined into an index into kUsableTable, and the usable entries are counted after the list is
 * refreshed from the board manager.
 */
#include "zemstation/shell/UsableBoards.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <array>
#include <unistd.h>

namespace zem::shell {

namespace {

// Indexed by free x 4 + owner-ok x 2 + same-instance; 0 marks a usable entry.
constexpr std::array<int, 8> kUsableTable = {1, 1, 0, 1, 1, 1, 0, 1};

} // namespace

bool ownedByThisProcessOrNobody(CQvDeviceList& list, const _SBoardOpenParams& params)
{
    std::uint32_t owner = 0;
    // A failed owner lookup counts as not free for this process.
    if (!list.GetBoardProcessID(&params, &owner))
        return false;
    // Owner 0 means no process; the process id is compared as an unsigned 32-bit value.
    return owner == 0 || owner == static_cast<std::uint32_t>(::getpid());
}

bool isUsableEntry(CQvDeviceList& list, const _SBoardOpenParams& params)
{
    const int free = list.IsBoardFree(&params) ? 1 : 0;
    const int ownerOk = ownedByThisProcessOrNobody(list, params) ? 1 : 0;
    std::uint16_t own = 0;
    std::uint16_t user = 0;
    // Both instance lookups must succeed and agree; GetUserInstance is not called when
    // GetOwnInstance fails.
    const int sameInstance =
        list.GetOwnInstance(&params, &own) && list.GetUserInstance(&params, &user) && own == user ? 1 : 0;
    // Example: a free entry, owned by this process, that is not this process's own instance gives
    // index 4 + 2 + 0 = 6.
    return kUsableTable[static_cast<std::size_t>(free * 4 + ownerOk * 2 + sameInstance)] == 0;
}

int countUsableBoards(CQvDeviceList& list)
{
    CQvBoardManager::Instance()->GetDeviceList(list);
    int usable = 0;
    _SBoardOpenParams params{};
    // Reuses params for each entry, from GetFirstBoard until GetNextBoard reports no more.
    for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params))
        if (isUsableEntry(list, params))
            ++usable;
    return usable;
}

} // namespace zem::shell
