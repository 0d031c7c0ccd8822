/*
 * Holds the process's current board in one static state guarded by a timed mutex: its open params
 * and one held board reference. SetCurrentBoard swaps both under the lock and marks the store
 * entries used or unused. Leases take their own reference under the same lock, so GetBoard calls
 * never interleave with a change. releaseCurrentBoard clears everything at close.
 */
#include "zemstation/core/CurrentBoard.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace zem::core {

namespace {

constexpr std::chrono::seconds kCurrentBoardWait{10};

// The current board of the process. Its mutex also serialises every GetBoard call of the
// station, so a lease never sees a board half changed.
struct CurrentBoardState {
    // Timed so that SetCurrentBoard and GetCurrentBoardParams can give up after 10 s, while leases
    // and release wait without limit.
    std::timed_mutex mutex;
    std::optional<_SBoardOpenParams> params;
    CQVBoard* held = nullptr;
};

CurrentBoardState& state()
{
    // A function-local static, built once on first use, even when the first calls are concurrent.
    static CurrentBoardState current;
    return current;
}

// Drops the current params and the held reference; the caller holds the mutex.
void clearCurrentLocked(CurrentBoardState& current, CQvDeviceList& list)
{
    if (current.params) {
        list.SetBoardUsed(&*current.params, FALSE);
        current.params.reset();
    }
    // The held pointer is cleared before ReleaseBoard, which is called even when nothing was held.
    CQVBoard* held = current.held;
    current.held = nullptr;
    CQvBoardManager::Instance()->ReleaseBoard(held);
}

} // namespace

BoardLease::BoardLease()
{
    CurrentBoardState& current = state();
    const std::lock_guard guard(current.mutex);
    // With no current params, GetBoard gets null.
    m_board = CQvBoardManager::Instance()->GetBoard(current.params ? &*current.params : nullptr);
}

BoardLease::~BoardLease()
{
    // Releases whatever GetBoard returned in the constructor, null included.
    CQvBoardManager::Instance()->ReleaseBoard(m_board);
}

void SetCurrentBoard(const _SBoardOpenParams* params)
{
    CurrentBoardState& current = state();
    std::unique_lock guard(current.mutex, kCurrentBoardWait);
    if (!guard.owns_lock())
        return;
    CQvDeviceList list;
    clearCurrentLocked(current, list);
    if (params) {
        list.SetBoardUsed(params, TRUE);
        current.params = *params;
    }
    // The new reference is taken after the params are recorded; with null params, whatever
    // GetBoard(nullptr) returns is held.
    current.held = CQvBoardManager::Instance()->GetBoard(params);
}

bool GetCurrentBoardParams(_SBoardOpenParams& out)
{
    CurrentBoardState& current = state();
    std::unique_lock guard(current.mutex, kCurrentBoardWait);
    if (!guard.owns_lock() || !current.params)
        return false;
    out = *current.params;
    return true;
}

void releaseCurrentBoard()
{
    CurrentBoardState& current = state();
    const std::lock_guard guard(current.mutex);
    CQvDeviceList list;
    clearCurrentLocked(current, list);
}

bool sameBoardParams(const _SBoardOpenParams& a, const _SBoardOpenParams& b)
{
    if (a.index != b.index)
        return false;
    // Two null paths match, but one null and one set path do not.
    if (!a.path || !b.path)
        return a.path == b.path;
    return std::strcmp(a.path, b.path) == 0;
}

} // namespace zem::core
