/*
 * Reads the device store's entries into BoardEntry values, can add the driver's streaming counters
 * once per board path, and prints the entries as an aligned text table or as JSON. collect comes
 * first; readDriverCounters fills driverCounters in place, and both printers only read the
 * entries.
 */
#include "zemctl/BoardListing.h"

#include "zemctl/JsonWriter.h"

#include "qvapi/DeviceList.h"
#include "qvapi/DriverCounterReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace zemctl {

namespace {

// A name field of the device info: at most 30 characters, NUL-terminated only when shorter.
std::string nameField(const char (&field)[kDeviceNameLength])
{
    // strnlen stops at kDeviceNameLength, so a field filled to its end without a NUL still gives a
    // bounded string.
    return std::string(field, strnlen(field, kDeviceNameLength));
}

void writeDriverCounters(const std::optional<qvusb::QvDriverCounters>& counters, JsonWriter& json)
{
    // An entry without counters gets null in place of the counters object.
    if (!counters) {
        json.null();
        return;
    }
    json.beginObject();
    json.key("recordOverflowBytes").value(counters->recordOverflowBytes);
    json.key("recordTransferErrors").value(counters->recordTransferErrors);
    json.key("recordSubmitRefusals").value(counters->recordSubmitRefusals);
    json.key("recordStalls").value(static_cast<std::uint64_t>(counters->recordStalls));
    json.key("recordTransferLimit").value(static_cast<std::uint64_t>(counters->recordTransferLimit));
    json.key("playTransferErrors").value(counters->playTransferErrors);
    json.key("playSubmitRefusals").value(counters->playSubmitRefusals);
    json.key("playTransferLimit").value(static_cast<std::uint64_t>(counters->playTransferLimit));
    json.endObject();
}

// The arrays handed out by the device list belong to the caller.
std::string takeText(char* text)
{
    // The unique_ptr frees the array with delete[] once the text has been copied; a null pointer
    // gives an empty string.
    const std::unique_ptr<char[]> owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::string BoardEntry::stateText() const
{
    // For example, an entry in use by owner 4711 reads "in use by process 4711", while an owner id
    // of 0 gives just "in use".
    if (!inUse)
        return "free";
    if (ownerProcessId == 0)
        return "in use";
    return "in use by process " + std::to_string(ownerProcessId);
}

std::vector<BoardEntry> BoardListing::collect(CQvDeviceList& list, bool* storeMapped)
{
    std::vector<BoardEntry> entries;
    // A negative list size means the store is not mapped; storeMapped reports this so that an
    // unreadable store can be told apart from an empty one.
    const bool mapped = list.GetListSize() >= 0;
    if (storeMapped)
        *storeMapped = mapped;
    if (!mapped)
        return entries;

    // The cursor starts with a null path and -1, GetFirstBoard and GetNextBoard move it in place,
    // and the loop ends on the first FALSE.
    _SBoardOpenParams params{nullptr, -1};
    for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params)) {
        BoardEntry entry;
        // The number is the count of entries kept so far, so the numbers run 0, 1, 2 ... without a
        // gap even when a slot is skipped below.
        entry.number = static_cast<int>(entries.size());
        entry.params = params;
        // The slot may have been taken by another board since the iteration read it; such an
        // entry is skipped rather than shown with the other board's data.
        const _QVDEVICEINFO* shared = list.GetDeviceInfo(&params);
        if (!shared)
            continue;
        _QVDEVICEINFO info{};
        // The name fields are read from a local copy of the shared record rather than from the
        // shared record itself.
        std::memcpy(&info, shared, sizeof(info));
        entry.displayName = nameField(info.displayName);
        entry.modelName = nameField(info.modelName);
        entry.deviceType = info.deviceType;
        entry.deviceRelease = info.release;
        entry.position = takeText(list.GetBoardPositionString(&params));
        entry.serialNumber = list.GetSerialNumber(&params);
        list.GetOwnInstance(&params, &entry.instance);
        list.GetNumOfInstances(&params, &entry.instances);
        entry.inUse = !list.IsBoardFree(&params);
        // The owner is only asked for an entry in use, so a free entry keeps ownerProcessId 0.
        if (entry.inUse)
            list.GetBoardProcessID(&params, &entry.ownerProcessId);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void BoardListing::readDriverCounters(std::vector<BoardEntry>& entries)
{
    // The standards of one board share its device, and so its counters.
    std::map<std::string, std::optional<qvusb::QvDriverCounters>> byPath;
    for (BoardEntry& entry : entries) {
        // An entry without a path gets no counters and keeps an empty driverCounters.
        if (entry.params.path == nullptr)
            continue;
        const std::string path = entry.params.path;
        auto found = byPath.find(path);
        if (found == byPath.end()) {
            qvusb::QvDriverCounters counters{};
            std::optional<qvusb::QvDriverCounters> read;
            if (qvapi::readDriverCounters(path.c_str(), &counters))
                read = counters;
            found = byPath.emplace(path, read).first;
        }
        entry.driverCounters = found->second;
    }
}

void BoardListing::printText(const std::vector<BoardEntry>& entries, std::ostream& out)
{
    if (entries.empty()) {
        out << "No boards found.\n";
        return;
    }
    // The default serial of -1 shows as "unknown".
    const auto serialText = [](const BoardEntry& e) {
        return e.serialNumber < 0 ? std::string("unknown") : std::to_string(e.serialNumber);
    };
    using Row = std::array<std::string, 7>;
    std::vector<Row> rows;
    rows.push_back({"#", "Name", "Model", "Serial", "Position", "Type", "State"});
    for (const BoardEntry& e : entries)
        rows.push_back({std::to_string(e.number), e.displayName, e.modelName, serialText(e), e.position,
                        std::to_string(e.deviceType), e.stateText()});

    // Each column's width is its longest cell, heading included. Every cell but the last is padded
    // to that width plus two spaces: with widths[1] = 12, "Demo" is followed by 12 - 4 + 2 = 10
    // spaces.
    std::array<std::size_t, 7> widths{};
    for (const Row& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The last column gets no padding, so no line ends in spaces.
            if (c + 1 < row.size())
                line.append(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
}

void BoardListing::writeJson(const std::vector<BoardEntry>& entries, JsonWriter& json)
{
    json.beginObject().key("boards").beginArray();
    for (const BoardEntry& e : entries) {
        json.beginObject();
        json.key("number").value(e.number);
        json.key("displayName").value(e.displayName);
        json.key("modelName").value(e.modelName);
        json.key("serialNumber");
        // An unknown serial (-1) becomes null, just as the owner does below when the entry is free
        // or its owner is not recorded.
        if (e.serialNumber < 0)
            json.null();
        else
            json.value(e.serialNumber);
        json.key("position").value(e.position);
        json.key("deviceType").value(e.deviceType);
        json.key("deviceRelease").value(e.deviceRelease);
        // instance and instances are widened from std::uint16_t to unsigned for the writer.
        json.key("instance").value(static_cast<unsigned>(e.instance));
        json.key("instances").value(static_cast<unsigned>(e.instances));
        json.key("inUse").value(e.inUse);
        json.key("ownerProcessId");
        if (e.inUse && e.ownerProcessId != 0)
            json.value(static_cast<unsigned>(e.ownerProcessId));
        else
            json.null();
        json.key("driverCounters");
        writeDriverCounters(e.driverCounters, json);
        json.endObject();
    }
    json.endArray().endObject();
}

}  // namespace zemctl
