/*
 * Answers source commands with no hardware behind it. Setting commands succeed and change nothing.
 * Reading commands fill the caller's record with fixed values: its description, an in-sync status,
 * a 500 MHz RF output, a zeroed calibration, preset modulation, a zero bitrate and a zero register
 * dump.
 */
#include "qvapi/QvSourceRCDemo.h"

#include "qvapi/ModulatorSource.h"

#include <cstring>

namespace {

using namespace qvapi::source;

// The demo board is not the first four-standard board: variant 1.
constexpr int kDemoVariant = 1;

template <typename T> void put(void* record, const T& value)
{
    std::memcpy(record, &value, sizeof(value));
}

} // namespace

DVBSOURCEDESCRIPTION CQvSourceRCDemo::description()
{
    return qvapi::modulatorDescription({"QVRCDemo", 1, kClassOfdm, false}, kDemoVariant);
}

std::int32_t CQvSourceRCDemo::command(std::uint32_t command, void* record)
{
    // The first switch sorts commands. Settings return kDone at once, reads need a non-null
    // record, and anything else is kUnknown.
    switch (command) {
    case kInitialise:
    case kApplyModulation:
    case kApplyOutput:
    case kApplyCalibration:
    case kStoreCalibration:
    case kStoreOutput:
    case kStoreModulation:
    case kSetLevel:
    case kSetFrequency:
        return kDone;
    case kDescription:
    case kCoreStatus:
    case kReadOutput:
    case kReadStoredOutput:
    case kReadCalibration:
    case kReadStoredModulation:
    case kRfBitrate:
    case kRegisterDump:
        if (record == nullptr)
            return kRefused;
        break;
    default:
        return kUnknown;
    }
    // Only the reading commands reach this switch, each with a non-null record.
    switch (command) {
    case kDescription:
        put(record, description());
        return kDone;
    case kCoreStatus:
        put(record, std::uint32_t{1}); // in sync
        return kDone;
    case kReadOutput:
    case kReadStoredOutput: {
        RFIFOUTPUT output{};
        output.status = 1;
        output.mode = 1;
        output.rfFrequency = 500000000;
        output.ifFrequency = 70000000;
        output.level = -200;
        put(record, output);
        return kDone;
    }
    case kReadCalibration:
        // The calibration record is all zeros.
        put(record, CALIBRATION{});
        return kDone;
    case kReadStoredModulation: {
        DVBTMODULATION modulation{};
        modulation.codeRate = 7;
        modulation.codeRateLowPriority = 7;
        modulation.modulation = 3;
        modulation.transmissionMode = 2;
        put(record, modulation);
        return kDone;
    }
    case kRfBitrate:
        put(record, std::uint32_t{0});
        return kDone;
    // Only kRegisterDump gets here. It writes a single 16-bit zero into the record.
    default: // the register dump
        put(record, std::uint16_t{0});
        return kDone;
    }
}
