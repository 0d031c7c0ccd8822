/*
 * Keeps the process's board objects in a map keyed by store slot, with the demo board under
 * kDemoBoardKey. GetBoard hands back a held board while its recorded path still matches. Otherwise
 * it opens a new one from the shared device store, under that store's lock. ReleaseBoard drops a
 * reference and deletes the board when Release returns 1. Every map access takes m_mutex, and
 * destroying the function-local singleton deletes whatever is still held.
 */
#include "qvapi/BoardManager.h"

#include "qvapi/Board.h"
#include "qvapi/DemoBoard.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/DriverEnumeration.h"

#include <cstring>

CQvBoardManager* CQvBoardManager::Instance()
{
    static CQvBoardManager manager;
    return &manager;
}

CQvBoardManager::~CQvBoardManager()
{
    ReleaseAll();
}

void CQvBoardManager::GetDeviceList(CQvDeviceList& list)
{
    const qvapi::CQVDevices& devices = list.devices();
    // Without a store nobody learns of the boards: the caller can say why.
    if (!devices.isMapped())
        CQVBoard::SetErrorMessage(devices.openError().c_str());
    // Enumeration runs even when the store is not mapped; the message set above stays for the
    // caller to read.
    qvapi::enumerateDriverDevices(list.devices());
}

CQVBoard* CQvBoardManager::GetBoard(const _SBoardOpenParams* params)
{
    // Null params, a null path or a negative index all select the demo board, so openDeviceBoard
    // is only reached with a non-null path.
    const bool demo = !params || !params->path || params->index < 0;
    const std::lock_guard guard(m_mutex);
    const int key = demo ? kDemoBoardKey : params->index;
    if (const auto held = m_boards.find(key); held != m_boards.end()) {
        // Suppose slot 2 was opened for one path and now lists another. The new path is refused
        // rather than handed the board built for the old one.
        if (!demo && held->second.path != params->path) {
            CQVBoard::SetErrorMessage("The board entry now describes another board.");
            return nullptr;
        }
        held->second.board->AddRef();
        return held->second.board;
    }
    CQVBoard* board = demo ? new CQVDemoBoard() : openDeviceBoard(*params);
    if (!board)
        return nullptr;
    m_boards[key] = ManagedBoard{board, demo ? std::string() : std::string(params->path)};
    board->AddRef();
    return board;
}

CQVBoard* CQvBoardManager::openDeviceBoard(const _SBoardOpenParams& params)
{
    qvapi::CQVDevices& devices = qvapi::CQVDevices::Instance();
    _QVDEVICEINFO info{};
    _SBoardOpenParams stable{nullptr, params.index};
    {
        const qvapi::CQVDevices::Lock lock(devices);
        const qvapi::StoreImage* store = lock.store();
        // These checks and the slot checks below share one message: index out of range, slot empty
        // or failed, a path filling all kDevicePathLength bytes with no terminator, or a path
        // other than the caller's.
        if (!store || params.index >= qvapi::kStoreSlotCount) {
            CQVBoard::SetErrorMessage("The board entry does not exist.");
            return nullptr;
        }
        const qvapi::CBoardInfo& slot = store->boardSlots[params.index];
        if (!qvapi::isOccupied(slot) || slot.failed ||
            strnlen(slot.devicePath, qvapi::kDevicePathLength) == qvapi::kDevicePathLength ||
            std::strcmp(slot.devicePath, params.path) != 0) {
            CQVBoard::SetErrorMessage("The board entry does not exist.");
            return nullptr;
        }
        info = slot.deviceInfo;
        // The board keeps the params; their path must outlive whatever the caller passed.
        stable.path = devices.internPath(params.index, slot.devicePath);
    }
    return new CQVBoard(&stable, &info);
}

void CQvBoardManager::ReleaseBoard(CQVBoard* board)
{
    if (!board)
        return;
    const std::lock_guard guard(m_mutex);
    for (auto it = m_boards.begin(); it != m_boards.end(); ++it) {
        if (it->second.board != board)
            continue;
        // A board not found in the map is ignored. One whose Release returns 1 leaves the map
        // before it is deleted, both under the lock, so no GetBoard can hand it out in between.
        if (board->Release() == 1) {
            m_boards.erase(it);
            delete board;
        }
        return;
    }
}

void CQvBoardManager::ReleaseAll()
{
    const std::lock_guard guard(m_mutex);
    while (!m_boards.empty()) {
        CQVBoard* board = m_boards.begin()->second.board;
        // Each board is erased and deleted whatever references callers still hold.
        m_boards.erase(m_boards.begin());
        delete board;
    }
}

std::size_t CQvBoardManager::boardCount()
{
    const std::lock_guard guard(m_mutex);
    return m_boards.size();
}
