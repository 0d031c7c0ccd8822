#pragma once

#include "qvapi/DeviceInfo.h"

#include <qvusb/QvUsbProtocol.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class CQvDeviceList;

namespace zemctl {

class JsonWriter;

// One listed entry of the device store: a board in one of its transmission standards.
struct BoardEntry {
    int number = 0;  // position in the listing, what `zemctl regs BOARD` takes
    _SBoardOpenParams params{nullptr, -1};
    std::string displayName;
    std::string modelName;
    std::string position;  // "Hub n, Port p" or "Slot b,d,f"
    std::int64_t serialNumber = -1;
    int deviceType = 0;
    int deviceRelease = 0;  // 2 for a USB board running its firmware, 0 for PCI
    std::uint16_t instance = 0;   // this standard's number among the board's entries, from 1
    std::uint16_t instances = 0;  // entries of the board
    bool inUse = false;
    std::uint32_t ownerProcessId = 0;  // 0 when free or when the owner is not recorded
    // What the driver lost or held back of the board's streams; empty when not read or when the
    // driver could not be asked.
    std::optional<qvusb::QvDriverCounters> driverCounters;

    std::string stateText() const;
};

// The listed entries of the store in the order the station's board iteration gives them. The
// store is read as it is: enumerating first is the caller's job.
class BoardListing {
public:
    // Empty when the store cannot be read; `storeMapped` tells the two cases apart.
    static std::vector<BoardEntry> collect(CQvDeviceList& list, bool* storeMapped = nullptr);
    // Asks the driver for the streaming counters of every entry's board, once per board.
    static void readDriverCounters(std::vector<BoardEntry>& entries);

    // A table with a heading, or a line saying that there are no boards.
    static void printText(const std::vector<BoardEntry>& entries, std::ostream& out);
    static void writeJson(const std::vector<BoardEntry>& entries, JsonWriter& json);
};

}  // namespace zemctl
