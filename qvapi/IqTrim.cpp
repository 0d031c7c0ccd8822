/*
 * Splits signed I/Q trims over a low register and masked bits of a high register: gain as two's
 * complement, offset as magnitude plus sign bit 7.
 */
#include "qvapi/IqTrim.h"

#include <cstdlib>

namespace qvapi {

namespace {

constexpr std::uint32_t kGainHighBits = 0x03;
constexpr std::uint32_t kOffsetHighBits = 0x03 | (1u << 5) | (1u << 6) | (1u << 7);
constexpr std::uint32_t kSignBit = 1u << 7;

} // namespace

bool writeTrimGain(CoreWords& words, std::uint16_t lowRegister, std::uint16_t highRegister, std::int16_t gain)
{
    // Example: gain -2 becomes 0xFFFE, so the high register's bits 0..1 get 0xFF masked to 3.
    const auto value = static_cast<std::uint16_t>(gain);
    bool ok = words.Write(lowRegister, value);
    ok &= words.update(highRegister, kGainHighBits, static_cast<std::uint32_t>(value >> 8));
    return ok;
}

bool writeTrimOffset(CoreWords& words, std::uint16_t lowRegister, std::uint16_t highRegister, std::int16_t offset)
{
    // Example: offset -300 has magnitude 0x12C, so the high value is 0x01 with sign bit 0x80.
    const auto magnitude = static_cast<std::uint16_t>(std::abs(static_cast<int>(offset)));
    bool ok = words.Write(lowRegister, magnitude);
    ok &= words.update(highRegister, kOffsetHighBits,
                       static_cast<std::uint32_t>(magnitude >> 8) | (offset < 0 ? kSignBit : 0u));
    return ok;
}

} // namespace qvapi
