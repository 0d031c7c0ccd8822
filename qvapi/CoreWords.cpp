/*
 * Turns the modulator interface's byte transfers of core registers into 32-bit words, least
 * significant byte first. update reads the word before writing it back, so only the masked bits
 * change, and setBit is update on a single bit. HeldCore runs update or Write between setting and
 * clearing bit 0 of its hold register.
 */
#include "qvapi/CoreWords.h"

#include "qvapi/ModulatorInterface.h"

namespace qvapi {

CoreWords::CoreWords(CModulatorInterface& core) : m_core(core)
{
}

bool CoreWords::Read(std::uint16_t address, std::uint32_t& value)
{
    // Example: bytes 0x78, 0x56, 0x34, 0x12 read back as 0x12345678; on a failed read value is
    // left untouched.
    std::uint8_t bytes[4] = {};
    if (!m_core.readCoreRegisters(address, bytes, sizeof(bytes)))
        return false;
    value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

bool CoreWords::Write(std::uint16_t address, std::uint32_t value)
{
    // Split in the same byte order Read joins them in, so a word written is read back unchanged.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return m_core.writeCoreRegisters(address, bytes, sizeof(bytes)) != FALSE;
}

bool CoreWords::update(std::uint16_t address, std::uint32_t mask, std::uint32_t bits)
{
    std::uint32_t value = 0;
    // Writing a guess back would change the bits this update does not own.
    if (!Read(address, value))
        return false;
    // Example: register 0xAB, mask 0x0F, bits 0x05 gives 0xA5; bits set outside the mask are
    // dropped.
    return Write(address, (value & ~mask) | (bits & mask));
}

bool CoreWords::setBit(std::uint16_t address, unsigned bit, bool on)
{
    // bit must be below 32, since shifting 1u by 32 or more is undefined.
    return update(address, 1u << bit, on ? 1u << bit : 0u);
}

HeldCore::HeldCore(CoreWords& words, std::uint16_t holdRegister) : m_words(words), m_holdRegister(holdRegister)
{
}

template <typename Step> bool HeldCore::framed(Step step)
{
    const bool held = m_words.setBit(m_holdRegister, 0, true);
    // The step and the release run even when the hold failed, and the release runs even when the
    // step failed; the result is true only if all three succeeded.
    const bool done = step();
    const bool released = m_words.setBit(m_holdRegister, 0, false);
    return held && done && released;
}

bool HeldCore::update(std::uint16_t address, std::uint32_t mask, std::uint32_t bits)
{
    return framed([&] { return m_words.update(address, mask, bits); });
}

bool HeldCore::Write(std::uint16_t address, std::uint32_t value)
{
    return framed([&] { return m_words.Write(address, value); });
}

} // namespace qvapi
