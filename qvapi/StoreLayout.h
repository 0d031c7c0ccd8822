#pragma once

// Byte layout of the shared device store. Every station process maps the same 43216 bytes, so the
// layout is fixed by offsets, not by the compiler.

#include "qvapi/DeviceInfo.h"

#include <cstddef>
#include <cstdint>

namespace qvapi {

constexpr int kStoreSlotCount = 100;
constexpr std::size_t kDevicePathLength = 260;
constexpr std::size_t kStoreSize = 43216;
// Written into the free header word once the store is initialised; a zero-filled or foreign
// object never carries it.
constexpr std::uint32_t kStoreMagic = 0x51564453; // "QVDS"
constexpr std::uint16_t kSlotListed = 0x10;

#pragma pack(push, 1)

struct CBoardInfo {
    std::uint32_t header;
    char devicePath[kDevicePathLength];
    _QVDEVICEINFO deviceInfo;
    std::uint8_t padding[3];
    std::int32_t inUse;
    std::int32_t failed;
    std::int32_t ownerProcessId;
    std::int32_t stale;
    std::int32_t empty;
    std::uint16_t instanceCount;
    std::uint16_t ownInstance;
    std::uint16_t userInstance;
    std::uint16_t flags;
};

struct StoreImage {
    std::uint32_t magic;
    CBoardInfo boardSlots[kStoreSlotCount];
    std::int32_t firstEmpty;  // -1 when full
    std::int32_t firstListed; // -1 when none
    std::int32_t occupied;
};

#pragma pack(pop)

static_assert(sizeof(CBoardInfo) == 432);
static_assert(offsetof(CBoardInfo, devicePath) == 4);
static_assert(offsetof(CBoardInfo, deviceInfo) == 264);
static_assert(offsetof(CBoardInfo, inUse) == 404);
static_assert(offsetof(CBoardInfo, failed) == 408);
static_assert(offsetof(CBoardInfo, ownerProcessId) == 412);
static_assert(offsetof(CBoardInfo, stale) == 416);
static_assert(offsetof(CBoardInfo, empty) == 420);
static_assert(offsetof(CBoardInfo, instanceCount) == 424);
static_assert(offsetof(CBoardInfo, ownInstance) == 426);
static_assert(offsetof(CBoardInfo, userInstance) == 428);
static_assert(offsetof(CBoardInfo, flags) == 430);
static_assert(sizeof(StoreImage) == kStoreSize);
static_assert(offsetof(StoreImage, boardSlots) == 4);
static_assert(offsetof(StoreImage, firstEmpty) == 43204);
static_assert(offsetof(StoreImage, firstListed) == 43208);
static_assert(offsetof(StoreImage, occupied) == 43212);

inline bool isOccupied(const CBoardInfo& slot) { return slot.empty == 0; }
inline bool isListed(const CBoardInfo& slot) { return isOccupied(slot) && (slot.flags & kSlotListed); }

} // namespace qvapi
