/*
 * Rebuilds the shared device store from the devices found and the USB port list while holding the
 * store's lock. Every slot is first marked stale and failed slots are dropped. Each found device
 * then keeps or re-adds its slots and clears their stale mark, and port entries attach port data
 * or add failed records. Whatever is still stale is then removed, and in-use slots whose owner
 * process is gone are released last.
 */
#include "qvapi/StoreEnumeration.h"

#include "qvapi/DeviceStore.h"
#include "qvapi/ModelTables.h"
#include "qvapi/ProcessLiveness.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace qvapi {

namespace {

// USB devices count only at this release; others are skipped, so their old slots are swept as
// stale.
constexpr int kUsbRunningRelease = 2;

std::vector<int> slotsWithPath(const StoreImage& store, const std::string& path)
{
    std::vector<int> result;
    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store.boardSlots[i]) &&
            std::strncmp(store.boardSlots[i].devicePath, path.c_str(), kDevicePathLength) == 0)
            result.push_back(i);
    return result;
}

void keepBoardInUse(StoreImage& store, const std::vector<int>& slots, std::size_t entryCount)
{
    // The owner drives the board with the description it claimed; only visibility follows the model.
    for (const int i : slots) {
        CBoardInfo& slot = store.boardSlots[i];
        // ownInstance is 1-based, so a slot stays listed only while the model still has that many
        // entries; instance 3 of a model that now has 2 entries is hidden.
        if (slot.ownInstance >= 1 && slot.ownInstance <= entryCount)
            slot.flags |= kSlotListed;
        else
            slot.flags &= static_cast<std::uint16_t>(~kSlotListed);
        slot.stale = 0;
    }
}

void addBoard(CQVDevices& devices, StoreImage& store, const std::string& path, const ModelRow& model,
              const DiscoveredDevice& device)
{
    // instanceCount counts every entry, unlisted ones included, and ownInstance is j + 1, so
    // skipped entries leave gaps in the numbering.
    const auto count = static_cast<std::uint16_t>(model.entries.size());
    // A serial read through the callback wins over the stored one; with neither, -1 is stored.
    const std::int64_t serial =
        (device.readSerialNumber ? device.readSerialNumber() : device.serialNumber).value_or(-1);
    for (std::uint16_t j = 0; j < count; ++j) {
        const _QVDEVICEINFO& entry = model.entries[j];
        if (entry.notListed)
            continue;
        CBoardInfo record{};
        // The caller has checked that the path is shorter than the field, and the zeroed record
        // keeps it terminated.
        std::memcpy(record.devicePath, path.c_str(), path.size());
        record.deviceInfo = entry;
        record.deviceInfo.boardInfo = device.boardInfo;
        setRingSize(record.deviceInfo, device.ringSize);
        record.deviceInfo.release = device.bus == kBusUsb ? static_cast<std::uint8_t>(device.release) : 0;
        record.deviceInfo.bus = device.bus;
        setSerialNumber(record.deviceInfo, serial);
        if (device.bus == kBusPci)
            record.deviceInfo.location = device.location;
        record.instanceCount = count;
        record.ownInstance = static_cast<std::uint16_t>(j + 1);
        record.flags = kSlotListed;
        // Stops at the first failed add, so the model's later entries are left out.
        if (devices.addSlot(store, record) < 0)
            return; // the store is full
    }
}

std::string upperCase(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// True when `path` holds `id` as whole components: "...#1-1" must not match the path of the
// device at "1-10".
bool pathContainsId(const char* path, const std::string& id)
{
    const std::string_view whole(path, strnlen(path, kDevicePathLength));
    // Searching on from at + 1 finds every occurrence. With id "1-1" in "X#1-10#1-1" the first hit
    // fails because '0' follows it, and the second hit matches because it ends the path.
    for (std::size_t at = whole.find(id); at != std::string_view::npos; at = whole.find(id, at + 1)) {
        const std::size_t end = at + id.size();
        const bool startsComponent = at == 0 || whole[at - 1] == '#' || whole[at - 1] == '\\';
        if (startsComponent && (end == whole.size() || whole[end] == '#'))
            return true;
    }
    return false;
}

void placeOnPort(CQVDevices& devices, StoreImage& store, const PortDevice& device)
{
    const ModelRow* model = findModel(kBusUsb, device.productId);
    if (!model || model->entries.empty())
        return;
    const std::string id = upperCase(device.instanceId);
    // An id that does not fit a slot cannot be compared with one.
    if (id.empty() || id.size() >= kDevicePathLength)
        return;
    std::string interfaceId = id;
    // Slot paths are matched against the id with each backslash turned into '#'.
    std::replace(interfaceId.begin(), interfaceId.end(), '\\', '#');
    bool placed = false;
    for (auto& slot : store.boardSlots) {
        if (!isOccupied(slot))
            continue;
        // A slot whose path is the bare id, like the failed records added below, is marked failed
        // and not stale; other matches only get the port data.
        const bool failedEntry = std::strncmp(slot.devicePath, id.c_str(), kDevicePathLength) == 0;
        if (!failedEntry && !pathContainsId(slot.devicePath, interfaceId))
            continue;
        slot.deviceInfo.bus = kBusUsb;
        slot.deviceInfo.location.portOrBus = device.port;
        slot.deviceInfo.location.hostController = device.hostController;
        if (failedEntry) {
            slot.failed = 1;
            slot.stale = 0;
        }
        placed = true;
    }
    if (placed)
        return;
    // When no slot matched, a failed record keyed by the bare id is added; since it is
    // zero-initialised it is not stale, so the final sweep keeps it.
    CBoardInfo record{};
    std::memcpy(record.devicePath, id.c_str(), id.size());
    failedDisplayName(model->entries.front().displayName, record.deviceInfo.displayName);
    record.failed = 1;
    devices.addSlot(store, record);
}

} // namespace

void failedDisplayName(const char* modelName, char (&field)[kDeviceNameLength])
{
    std::string name(modelName, strnlen(modelName, kDeviceNameLength));
    name += " (Failed!)";
    // One byte stays for the terminator: readers stop at the field's end, older ones at the NUL.
    name.resize(std::min(name.size(), kDeviceNameLength - 1));
    std::memset(field, 0, kDeviceNameLength);
    std::memcpy(field, name.data(), name.size());
}

bool updateDeviceStore(CQVDevices& devices, std::span<const DiscoveredDevice> found,
                       std::span<const PortDevice> ports)
{
    const CQVDevices::Lock lock(devices);
    StoreImage* store = lock.store();
    if (!store)
        return false;

    // Marking every slot stale first lets the sweep below drop the boards not found in this pass.
    for (auto& slot : store->boardSlots)
        slot.stale = 1;
    // Failed records are rebuilt on each pass from the port list.
    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store->boardSlots[i]) && store->boardSlots[i].failed)
            devices.removeSlot(*store, i);

    for (const DiscoveredDevice& device : found) {
        // A path that does not fit the slot is not listed: a cut path would compare equal to
        // another device's.
        if (device.path.empty() || device.path.size() >= kDevicePathLength)
            continue;
        if (device.bus == kBusUsb && device.release != kUsbRunningRelease)
            continue;
        std::string path = device.path;
        for (auto& c : path)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::vector<int> existing = slotsWithPath(*store, path);
        const ModelRow* model = findModel(device.bus, device.productId);
        // Unknown model: its slots are kept as they are and only lose their stale mark.
        if (!model) {
            for (const int i : existing)
                store->boardSlots[i].stale = 0;
            continue;
        }
        bool inUse = false;
        for (const int i : existing)
            inUse = inUse || store->boardSlots[i].inUse;
        // A board some process holds keeps its slots and descriptions; only their listing is
        // updated.
        if (inUse) {
            keepBoardInUse(*store, existing, model->entries.size());
            continue;
        }
        // Only this board's own slots go; slots of other boards stay where they are.
        for (const int i : existing)
            devices.removeSlot(*store, i);
        addBoard(devices, *store, path, *model, device);
    }

    for (const PortDevice& device : ports)
        placeOnPort(devices, *store, device);

    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store->boardSlots[i]) && store->boardSlots[i].stale)
            devices.removeSlot(*store, i);

    for (int i = 0; i < kStoreSlotCount; ++i) {
        CBoardInfo& slot = store->boardSlots[i];
        if (!isOccupied(slot) || !slot.inUse)
            continue;
        // The owner is checked by process id and by the start time recorded for the slot. A dead
        // owner's slot is freed, and its recorded start time is reset.
        if (!isProcessAlive(slot.ownerProcessId, devices.ownerStartTime(i))) {
            slot.inUse = 0;
            slot.ownerProcessId = 0;
            slot.userInstance = 0;
            devices.ownerStartTime(i) = 0;
        }
    }
    return true;
}

} // namespace qvapi
