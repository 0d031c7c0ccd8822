#include "qvapi/StoreEnumeration.h"

#include "qvapi/DeviceStore.h"
#include "qvapi/ModelTables.h"
#include "qvapi/ProcessLiveness.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace qvapi {

namespace {

constexpr int kUsbRunningRelease = 2;

std::vector<int> slotsWithPath(const StoreImage& store, const std::string& path)
{
    std::vector<int> result;
    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store.slots[i]) &&
            std::strncmp(store.slots[i].devicePath, path.c_str(), kDevicePathLength) == 0)
            result.push_back(i);
    return result;
}

void keepBoardInUse(StoreImage& store, const std::vector<int>& slots, std::size_t entryCount)
{
    // The owner drives the board with the description it claimed; only visibility follows the model.
    for (const int i : slots) {
        CBoardInfo& slot = store.slots[i];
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
    const auto count = static_cast<std::uint16_t>(model.entries.size());
    const std::int64_t serial =
        (device.readSerialNumber ? device.readSerialNumber() : device.serialNumber).value_or(-1);
    for (std::uint16_t j = 0; j < count; ++j) {
        const _QVDEVICEINFO& entry = model.entries[j];
        if (entry.notListed)
            continue;
        CBoardInfo record{};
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
        if (devices.AddSlot(store, record) < 0)
            return; // the store is full
    }
}

} // namespace

bool updateDeviceStore(CQVDevices& devices, std::span<const DiscoveredDevice> found)
{
    const CQVDevices::Lock lock(devices);
    StoreImage* store = lock.Store();
    if (!store)
        return false;

    for (auto& slot : store->slots)
        slot.stale = 1;
    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store->slots[i]) && store->slots[i].failed)
            devices.RemoveSlot(*store, i);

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
        if (!model) {
            for (const int i : existing)
                store->slots[i].stale = 0;
            continue;
        }
        bool inUse = false;
        for (const int i : existing)
            inUse = inUse || store->slots[i].inUse;
        if (inUse) {
            keepBoardInUse(*store, existing, model->entries.size());
            continue;
        }
        // Only this board's own slots go; slots of other boards stay where they are.
        for (const int i : existing)
            devices.RemoveSlot(*store, i);
        addBoard(devices, *store, path, *model, device);
    }

    for (int i = 0; i < kStoreSlotCount; ++i)
        if (isOccupied(store->slots[i]) && store->slots[i].stale)
            devices.RemoveSlot(*store, i);

    for (int i = 0; i < kStoreSlotCount; ++i) {
        CBoardInfo& slot = store->slots[i];
        if (!isOccupied(slot) || !slot.inUse)
            continue;
        if (!isProcessAlive(slot.ownerProcessId, devices.OwnerStartTime(i))) {
            slot.inUse = 0;
            slot.ownerProcessId = 0;
            slot.userInstance = 0;
            devices.OwnerStartTime(i) = 0;
        }
    }
    return true;
}

} // namespace qvapi
