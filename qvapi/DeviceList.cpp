/*
 * Answers questions about the boards in the shared device store and claims or releases them for
 * this process. Every query and update takes the store lock through CQVDevices::Lock, checks with
 * validSlot that the caller's params still name the same board, and reads or writes that slot
 * before the lock is released. Enumeration hands out path pointers interned by CQVDevices, so
 * params for the same path at the same index get the same pointer each time. It walks listed slots
 * with a cursor kept in the CQVDevices object, which every list built on that object shares. A
 * board with several instances fills several slots with one device path, and claiming and instance
 * listing treat all of them together.
 */
#include "qvapi/DeviceList.h"

#include "qvapi/DeviceStore.h"
#include "qvapi/ProcessLiveness.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

using qvapi::CBoardInfo;
using qvapi::CQVDevices;
using qvapi::StoreImage;

namespace {

// The slot named by `params` if it still holds the board the params were made for: the path is
// this process's own copy, compared with the slot under the lock.
CBoardInfo* validSlot(StoreImage& store, const _SBoardOpenParams* params)
{
    // A null path is rejected here, so a cleared params record never matches a slot.
    if (!params || !params->path || params->index < 0 || params->index >= qvapi::kStoreSlotCount)
        return nullptr;
    CBoardInfo& slot = store.boardSlots[params->index];
    if (!qvapi::isOccupied(slot))
        return nullptr;
    const std::size_t length = strnlen(slot.devicePath, qvapi::kDevicePathLength);
    // A path that fills every byte has no terminator and is refused before strcmp could read past
    // it.
    if (length == qvapi::kDevicePathLength || std::strcmp(slot.devicePath, params->path) != 0)
        return nullptr;
    return &slot;
}

template <typename Result, typename Query>
Result withValidSlot(CQVDevices& devices, const _SBoardOpenParams* params, Result invalid, Query query)
{
    // The query runs while the lock is held and the lock is released on return, so every caller of
    // this helper sees one consistent slot.
    const CQVDevices::Lock lock(devices);
    if (!lock.store())
        return invalid;
    CBoardInfo* slot = validSlot(*lock.store(), params);
    return slot ? query(*slot) : invalid;
}

bool samePath(const CBoardInfo& a, const CBoardInfo& b)
{
    // Bounded by the field length, so two paths that both fill it still compare correctly.
    return std::strncmp(a.devicePath, b.devicePath, qvapi::kDevicePathLength) == 0;
}

void clearParams(_SBoardOpenParams* params)
{
    if (params) {
        params->path = nullptr;
        params->index = -1;
    }
}

// Callers check params for null before calling, because it is written here without a check. A
// negative index means the enumeration found nothing.
BOOL fillParams(CQVDevices& devices, const StoreImage& store, int index, _SBoardOpenParams* params)
{
    if (index < 0) {
        clearParams(params);
        return FALSE;
    }
    // One byte longer and zeroed, so the interned copy is terminated even when the slot's path
    // fills the field.
    char path[qvapi::kDevicePathLength + 1] = {};
    std::memcpy(path, store.boardSlots[index].devicePath, qvapi::kDevicePathLength);
    params->path = devices.internPath(index, path);
    params->index = index;
    return TRUE;
}

char* copyText(const char* text)
{
    const std::size_t length = std::strlen(text);
    // The caller owns the array and frees it with delete[].
    char* result = new char[length + 1];
    std::memcpy(result, text, length + 1);
    return result;
}

} // namespace

CQvDeviceList::CQvDeviceList() : m_devices(CQVDevices::Instance()) {}

CQvDeviceList::CQvDeviceList(CQVDevices& devices) : m_devices(devices) {}

int CQvDeviceList::GetListSize()
{
    const CQVDevices::Lock lock(m_devices);
    // -1 means the store could not be opened or locked, as opposed to an empty store.
    return lock.store() ? lock.store()->occupied : -1;
}

int CQvDeviceList::GetFreeSize()
{
    const CQVDevices::Lock lock(m_devices);
    if (!lock.store())
        return -1;
    int free = 0;
    // Counts occupied slots that are neither claimed nor failed; GetFirstFreeBoard looks only at
    // inUse.
    for (const auto& slot : lock.store()->boardSlots)
        if (qvapi::isOccupied(slot) && !slot.inUse && !slot.failed)
            ++free;
    return free;
}

BOOL CQvDeviceList::GetFirstBoard(_SBoardOpenParams* params)
{
    if (!params)
        return FALSE;
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    if (!store) {
        clearParams(params);
        return FALSE;
    }
    // The first board found is written back into the shared firstListed, so every process sharing
    // the store sees it.
    const int first = CQVDevices::nextListed(*store, 0);
    if (first >= 0)
        store->firstListed = first;
    // The cursor already points past the board being returned. For listed slots 2, 5 and 9 this
    // returns 2 and leaves the cursor at 5.
    m_devices.cursor() = first < 0 ? -1 : CQVDevices::nextListed(*store, first + 1);
    return fillParams(m_devices, *store, first, params);
}

BOOL CQvDeviceList::GetNextBoard(_SBoardOpenParams* params)
{
    if (!params)
        return FALSE;
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    int& cursor = m_devices.cursor();
    if (!store || cursor < 0) {
        clearParams(params);
        return FALSE;
    }
    // The slot at the cursor may have gone since the last call; the next listed one follows.
    const int index = CQVDevices::nextListed(*store, cursor);
    // Continuing the example, this returns 5 with the cursor at 9, then 9 with the cursor at -1.
    // After that, the call clears params and returns FALSE.
    cursor = index < 0 ? -1 : CQVDevices::nextListed(*store, index + 1);
    return fillParams(m_devices, *store, index, params);
}

BOOL CQvDeviceList::GetFirstFreeBoard(_SBoardOpenParams* params)
{
    if (!params)
        return FALSE;
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    if (!store) {
        clearParams(params);
        return FALSE;
    }
    int index = CQVDevices::nextListed(*store, 0);
    // The step count caps the walk at one pass over the slots. A failed board that is not in use
    // can still be returned.
    for (int steps = 0; index >= 0 && steps < qvapi::kStoreSlotCount; ++steps) {
        if (!store->boardSlots[index].inUse)
            return fillParams(m_devices, *store, index, params);
        index = CQVDevices::nextListed(*store, index + 1);
    }
    clearParams(params);
    return FALSE;
}

BOOL CQvDeviceList::IsBoardFree(const _SBoardOpenParams* params)
{
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    // A board that is absent, out of range or gone reads as free. A slot that is present but whose
    // path no longer matches reads as not free.
    if (!store || !params || params->index < 0 || params->index >= qvapi::kStoreSlotCount ||
        !qvapi::isOccupied(store->boardSlots[params->index]))
        return TRUE;
    const CBoardInfo* slot = validSlot(*store, params);
    return slot && !slot->inUse && !slot->failed ? TRUE : FALSE;
}

BOOL CQvDeviceList::GetBoardProcessID(const _SBoardOpenParams* params, std::uint32_t* processId)
{
    std::uint32_t owner = 0;
    const BOOL valid = withValidSlot(m_devices, params, FALSE, [&](CBoardInfo& slot) {
        owner = static_cast<std::uint32_t>(slot.ownerProcessId);
        return TRUE;
    });
    // Zero is written even when params are invalid, so the result must be checked before the id is
    // used.
    if (processId)
        *processId = owner;
    return valid;
}

BOOL CQvDeviceList::SetBoardUsed(const _SBoardOpenParams* params, BOOL used)
{
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    if (!store)
        return FALSE;
    const CBoardInfo* chosen = validSlot(*store, params);
    if (!chosen)
        return FALSE;
    const auto self = static_cast<std::int32_t>(::getpid());
    // Check and claim happen under one lock, so two stations cannot both take the board.
    if (used) {
        // Each occupied slot with the same path is an instance of this board. A claim by another
        // process blocks only while that process is alive with the recorded start time, so a dead
        // owner's claim is taken over.
        for (int i = 0; i < qvapi::kStoreSlotCount; ++i) {
            const CBoardInfo& slot = store->boardSlots[i];
            if (qvapi::isOccupied(slot) && samePath(slot, *chosen) && slot.inUse &&
                slot.ownerProcessId != self &&
                qvapi::isProcessAlive(slot.ownerProcessId, m_devices.ownerStartTime(i)))
                return FALSE;
        }
    }
    const std::uint16_t userInstance = chosen->ownInstance;
    // A release stores 0, which clears the recorded start time together with the owner.
    const std::uint64_t startTime = used ? qvapi::processStartTime(self) : 0;
    for (int i = 0; i < qvapi::kStoreSlotCount; ++i) {
        CBoardInfo& slot = store->boardSlots[i];
        if (!qvapi::isOccupied(slot) || !samePath(slot, *chosen) || &slot == chosen)
            continue;
        if (used) {
            slot.inUse = 1;
            slot.ownerProcessId = self;
            slot.userInstance = userInstance;
            m_devices.ownerStartTime(i) = startTime;
        } else if (slot.ownerProcessId == self) {
            slot.inUse = 0;
            slot.ownerProcessId = 0;
            slot.userInstance = 0;
            m_devices.ownerStartTime(i) = 0;
        }
    }
    // The chosen slot last: its own instance is the user instance written into the others.
    CBoardInfo& slot = store->boardSlots[params->index];
    if (used) {
        slot.inUse = 1;
        slot.ownerProcessId = self;
        slot.userInstance = userInstance;
        m_devices.ownerStartTime(params->index) = startTime;
    } else if (slot.ownerProcessId == self) {
        slot.inUse = 0;
        slot.ownerProcessId = 0;
        slot.userInstance = 0;
        m_devices.ownerStartTime(params->index) = 0;
    }
    return TRUE;
}

BOOL CQvDeviceList::CheckBoard(const _SBoardOpenParams* params)
{
    return withValidSlot(m_devices, params, FALSE, [](CBoardInfo&) { return TRUE; });
}

BOOL CQvDeviceList::IsBoardValid(const _SBoardOpenParams* params)
{
    return withValidSlot(m_devices, params, FALSE,
                         [](CBoardInfo& slot) { return slot.failed ? FALSE : TRUE; });
}

BOOL CQvDeviceList::GetNumOfInstances(const _SBoardOpenParams* params, std::uint16_t* count)
{
    return withValidSlot(m_devices, params, FALSE, [&](CBoardInfo& slot) {
        if (count)
            *count = slot.instanceCount;
        return TRUE;
    });
}

BOOL CQvDeviceList::GetOwnInstance(const _SBoardOpenParams* params, std::uint16_t* instance)
{
    return withValidSlot(m_devices, params, FALSE, [&](CBoardInfo& slot) {
        if (instance)
            *instance = slot.ownInstance;
        return TRUE;
    });
}

BOOL CQvDeviceList::GetUserInstance(const _SBoardOpenParams* params, std::uint16_t* instance)
{
    return withValidSlot(m_devices, params, FALSE, [&](CBoardInfo& slot) {
        if (instance)
            *instance = slot.userInstance;
        return TRUE;
    });
}

// All instances are listed slots sharing the chosen path, the chosen slot included.
BOOL CQvDeviceList::GetInstanceList(const _SBoardOpenParams* params, std::uint16_t n,
                                    _SBoardOpenParams* list)
{
    const CQVDevices::Lock lock(m_devices);
    StoreImage* store = lock.store();
    if (!store)
        return FALSE;
    const CBoardInfo* chosen = validSlot(*store, params);
    if (!chosen)
        return FALSE;
    int found = 0;
    for (int i = CQVDevices::nextListed(*store, 0); i >= 0; i = CQVDevices::nextListed(*store, i + 1)) {
        if (!samePath(store->boardSlots[i], *chosen))
            continue;
        // At most n entries are written. Counting goes on past n, so the result reports whether
        // the count was exact.
        if (found < n && list)
            fillParams(m_devices, *store, i, &list[found]);
        ++found;
    }
    // If a board has three instances and n is 2, two entries are filled and the call returns
    // FALSE.
    return found == n ? TRUE : FALSE;
}

char* CQvDeviceList::GetFriendlyName(const _SBoardOpenParams* params)
{
    return withValidSlot(m_devices, params, static_cast<char*>(nullptr), [](CBoardInfo& slot) {
        // The stored name may fill all 30 bytes unterminated, so it is copied into a zeroed buffer
        // one byte longer.
        char name[kDeviceNameLength + 1] = {};
        std::memcpy(name, slot.deviceInfo.displayName,
                    strnlen(slot.deviceInfo.displayName, kDeviceNameLength));
        return copyText(name);
    });
}

BOOL CQvDeviceList::GetBoardPosition(const _SBoardOpenParams* params, _QVDEVICELOCATION* location)
{
    return withValidSlot(m_devices, params, FALSE, [&](CBoardInfo& slot) {
        if (location)
            *location = slot.deviceInfo.location;
        return TRUE;
    });
}

char* CQvDeviceList::GetBoardPositionString(const _SBoardOpenParams* params)
{
    return withValidSlot(m_devices, params, static_cast<char*>(nullptr), [](CBoardInfo& slot) {
        const _QVDEVICELOCATION& where = slot.deviceInfo.location;
        char text[64] = {};
        // For USB the host-controller number is shown as the hub. A PCI board at bus 3, device 0
        // and function 1 gives "Slot 3,0,1".
        if (slot.deviceInfo.bus == qvapi::kBusUsb)
            std::snprintf(text, sizeof text, "Hub %u, Port %u", unsigned(where.hostController),
                          unsigned(where.portOrBus));
        else
            std::snprintf(text, sizeof text, "Slot %u,%u,%u", unsigned(where.portOrBus),
                          unsigned(where.pciDevice), unsigned(where.pciFunction));
        return copyText(text);
    });
}

std::int64_t CQvDeviceList::GetSerialNumber(const _SBoardOpenParams* params)
{
    // Invalid params give -1, the same value the field uses for an unknown serial number.
    return withValidSlot(m_devices, params, std::int64_t{-1},
                         [](CBoardInfo& slot) { return qvapi::serialNumberOf(slot.deviceInfo); });
}

_DeviceTypeEnum CQvDeviceList::GetDeviceType(const _SBoardOpenParams* params)
{
    return withValidSlot(m_devices, params, QVDEMO, [](CBoardInfo& slot) {
        return static_cast<_DeviceTypeEnum>(slot.deviceInfo.deviceType);
    });
}

const _QVDEVICEINFO* CQvDeviceList::GetDeviceInfo(const _SBoardOpenParams* params)
{
    // The pointer refers to the slot's own record in the mapped store, not to a copy.
    return withValidSlot(m_devices, params, static_cast<const _QVDEVICEINFO*>(nullptr),
                         [](CBoardInfo& slot) { return static_cast<const _QVDEVICEINFO*>(&slot.deviceInfo); });
}
