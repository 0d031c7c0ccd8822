/*
 * Packs the signed calibration trims into an 18-byte startup block and back, and supplies factory
 * values for satellite and other sources. It also checks a record against the limit words of a
 * source description. Signed values travel as their two's-complement 16- or 32-bit patterns, so
 * calibrationFrom restores them exactly.
 */
#include "qvapi/CalibrationBlock.h"

namespace qvapi {

namespace {

// Byte offsets in the block; bytes 0 and 1 stay zero, and the 32-bit saw offset takes bytes 10 to
// 13.
constexpr std::size_t kIGain = 2;
constexpr std::size_t kQGain = 4;
constexpr std::size_t kIOffsetLow = 6;
constexpr std::size_t kQOffsetLow = 8;
constexpr std::size_t kSawOffset = 10;
constexpr std::size_t kIOffsetHigh = 14;
constexpr std::size_t kQOffsetHigh = 16;

// A limits word holds its minimum in the low half and its maximum in the high half.
std::int16_t low(std::uint32_t limits)
{
    return static_cast<std::int16_t>(limits & 0xFFFF);
}

std::int16_t high(std::uint32_t limits)
{
    return static_cast<std::int16_t>(limits >> 16);
}

} // namespace

// A negative trim such as -5 is stored as the pattern 0xFFFB.
StartupBlock calibrationBlock(const CALIBRATION& c)
{
    StartupBlock block(kCalibrationLayout.length, 0);
    putBlockU16(block, kIGain, static_cast<std::uint16_t>(c.iGain));
    putBlockU16(block, kQGain, static_cast<std::uint16_t>(c.qGain));
    putBlockU16(block, kIOffsetLow, static_cast<std::uint16_t>(c.iOffsetLow));
    putBlockU16(block, kQOffsetLow, static_cast<std::uint16_t>(c.qOffsetLow));
    putBlockU32(block, kSawOffset, static_cast<std::uint32_t>(c.sawOffset));
    putBlockU16(block, kIOffsetHigh, static_cast<std::uint16_t>(c.iOffsetHigh));
    putBlockU16(block, kQOffsetHigh, static_cast<std::uint16_t>(c.qOffsetHigh));
    return block;
}

CALIBRATION calibrationFrom(const StartupBlock& block)
{
    CALIBRATION c{};
    c.iGain = static_cast<std::int16_t>(blockU16(block, kIGain));
    c.qGain = static_cast<std::int16_t>(blockU16(block, kQGain));
    c.iOffsetLow = static_cast<std::int16_t>(blockU16(block, kIOffsetLow));
    c.qOffsetLow = static_cast<std::int16_t>(blockU16(block, kQOffsetLow));
    c.sawOffset = static_cast<std::int32_t>(blockU32(block, kSawOffset));
    c.iOffsetHigh = static_cast<std::int16_t>(blockU16(block, kIOffsetHigh));
    c.qOffsetHigh = static_cast<std::int16_t>(blockU16(block, kQOffsetHigh));
    return c;
}

CALIBRATION factoryCalibration(bool satellite)
{
    CALIBRATION c{};
    if (satellite) {
        c.iGain = 300;
        c.qGain = 300;
        c.iOffsetLow = 180;
        c.qOffsetLow = 50;
        c.iOffsetHigh = 60;
        c.qOffsetHigh = 40;
    } else {
        c.sawOffset = 3000000;
    }
    return c;
}

bool calibrationWithinLimits(const CALIBRATION& c, const DVBSOURCEDESCRIPTION& d)
{
    const auto inside = [](std::int32_t value, std::int32_t minimum, std::int32_t maximum) {
        return minimum <= value && value <= maximum;
    };
    // Gain halves are read unsigned and offset halves signed. gainLimits 0x01F40064 allows gains
    // 100..500, and offsetLimits 0x00C8FF38 allows offsets -200..200.
    const std::int32_t gainMin = static_cast<std::uint16_t>(low(d.gainLimits));
    const std::int32_t gainMax = static_cast<std::uint16_t>(high(d.gainLimits));
    const std::int32_t offsetMin = low(d.offsetLimits);
    const std::int32_t offsetMax = high(d.offsetLimits);
    return inside(c.iGain, gainMin, gainMax) && inside(c.qGain, gainMin, gainMax) &&
           inside(c.iOffsetLow, offsetMin, offsetMax) && inside(c.qOffsetLow, offsetMin, offsetMax) &&
           inside(c.iOffsetHigh, offsetMin, offsetMax) && inside(c.qOffsetHigh, offsetMin, offsetMax) &&
           inside(c.sawOffset, d.sawOffsetMinimum, d.sawOffsetMaximum);
}

} // namespace qvapi
