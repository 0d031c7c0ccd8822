/*
 * Simulates a terrestrial tuner's command interface. command() accepts a few commands outright,
 * refuses record commands that come without a record, and otherwise fills or reads the caller's
 * record at fixed offsets. The only state is the last tuned frequency, which the tuning reports
 * echo, and the constellation points with their wander offset, which carries over from call to
 * call.
 */
#include "qvapi/AlpsTDHD1Demo.h"

#include <cstring>

namespace {

using namespace qvapi::source;

constexpr std::uint32_t kAllLocked = 15;
constexpr std::uint16_t kSimulatedSignal = 40000;
constexpr std::uint16_t kSimulatedSnr = 750; // 75.0 dB
constexpr std::uint16_t kScale = 0x3FFF;
// The eight levels of a QAM 64 axis, and how far the points wander from them.
constexpr std::int16_t kLevels[8] = {-14000, -10000, -6000, -2000, 2000, 6000, 10000, 14000};
constexpr std::int16_t kWanderStep = 5;
constexpr std::int16_t kWanderLimit = 200;

// Copies through memcpy, so the record need not be aligned for T.
template <typename T> void put(void* record, std::size_t offset, T value)
{
    std::memcpy(static_cast<std::uint8_t*>(record) + offset, &value, sizeof(value));
}

} // namespace

DVBSOURCEDESCRIPTION CAlpsTDHD1Demo::description()
{
    DVBSOURCEDESCRIPTION d{};
    // d is zero-initialised and one byte is held back, so the name always ends in a terminator.
    std::strncpy(d.name, "QVLxx", sizeof(d.name) - 1);
    d.sourceClass = kClassOfdm;
    d.rfMinimum = 174000000;
    d.rfMaximum = 862000000;
    d.tuningStep = 166666;
    d.constellationScale = 0x3FFF3FFF;
    return d;
}

void CAlpsTDHD1Demo::refreshConstellation()
{
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        // Each point gets the current wander value, which then moves up 5 and wraps from above 200
        // to -200; the value carries into the next call.
        m_points[k].i = static_cast<std::int16_t>(kLevels[k % 8] + m_wander);
        // The Q level index mixes row and column: point 1 takes level 3 (-2000), and point 9 takes
        // level 4 (2000).
        m_points[k].q = static_cast<std::int16_t>(kLevels[(k / 8 + 3 * k) % 8] + m_wander);
        m_wander = static_cast<std::int16_t>(m_wander + kWanderStep);
        if (m_wander > kWanderLimit)
            m_wander = -kWanderLimit;
    }
}

std::int32_t CAlpsTDHD1Demo::command(std::uint32_t command, void* record)
{
    switch (command) {
    // These succeed even without a record.
    case kTunerCommand18:
    case kInitialise:
    case kConfirmTuning:
        return kDone;
    default:
        break;
    }
    // Without a record, the commands that need one are refused and every other code is unknown.
    if (record == nullptr)
        return command == kDescription || (command >= kLockFlags && command <= kReceivedParameters) ||
                       command == kConstellation || command == kCurrentTuning || command == kRegisterDump
                   ? kRefused
                   : kUnknown;
    switch (command) {
    case kDescription: {
        const DVBSOURCEDESCRIPTION d = description();
        std::memcpy(record, &d, sizeof(d));
        return kDone;
    }
    case kLockFlags:
        put<std::uint32_t>(record, 0, kAllLocked);
        return kDone;
    case kBitErrors:
    case kTunerCommand13:
        put<std::uint32_t>(record, 0, 0);
        return kDone;
    case kSignalStrength:
        put<std::uint16_t>(record, 0, kSimulatedSignal);
        return kDone;
    case kDecoderSnr:
        put<std::uint16_t>(record, 0, kSimulatedSnr);
        return kDone;
    case kSetTuning:
        // Only the first four bytes of the record are read, as the new frequency.
        std::memcpy(&m_frequency, record, sizeof(m_frequency));
        return kDone;
    case kReceivedParameters:
    case kCurrentTuning:
        // Only these fields are written; the rest of the caller's record keeps whatever it held.
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, frequency), m_frequency);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, bandWidth), 0);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, codeRate), 7);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, codeRateLowPriority), 7);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, modulation), 3);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, transmissionMode), 2);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, guardInterval), 0);
        put<std::uint32_t>(record, offsetof(TUNINGRECORD, hierarchy), 0);
        return kDone;
    case kConstellation:
        refreshConstellation();
        put<std::uint32_t>(record, offsetof(CONSTELLATION, count), kConstellationPoints);
        // The record gets a pointer into this object's array. It stays valid while the object
        // lives, and the next constellation command rewrites the points behind it.
        put<const CONSTELLATIONPOINT*>(record, offsetof(CONSTELLATION, points), m_points.data());
        put<std::uint16_t>(record, offsetof(CONSTELLATION, iScale), kScale);
        put<std::uint16_t>(record, offsetof(CONSTELLATION, qScale), kScale);
        return kDone;
    case kRegisterDump:
        put<std::uint16_t>(record, 0, 0);
        return kDone;
    default:
        return kUnknown;
    }
}
