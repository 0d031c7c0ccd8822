#pragma once

// 32-bit words of the modulator core's register space, and read-modify-write of fields in them.
// HeldCore frames every settings update of a transmission standard's core with that core's hold
// bit: set before the field is written, cleared after it, so the core never runs on a half-written
// setting. A failed step still lets the hold be cleared.

#include <cstdint>

class CModulatorInterface;

namespace qvapi {

class CoreWords {
public:
    explicit CoreWords(CModulatorInterface& core);
    bool Read(std::uint16_t address, std::uint32_t& value);
    bool Write(std::uint16_t address, std::uint32_t value);
    // The bits of `mask` take those of `bits`; the others keep what the register held.
    bool update(std::uint16_t address, std::uint32_t mask, std::uint32_t bits);
    bool setBit(std::uint16_t address, unsigned bit, bool on);
    CModulatorInterface& interface() { return m_core; }

private:
    CModulatorInterface& m_core;
};

class HeldCore {
public:
    // The hold is bit 0 of `holdRegister`.
    HeldCore(CoreWords& words, std::uint16_t holdRegister);
    bool update(std::uint16_t address, std::uint32_t mask, std::uint32_t bits);
    bool Write(std::uint16_t address, std::uint32_t value);
    CoreWords& words() { return m_words; }

private:
    template <typename Step> bool framed(Step step);

    CoreWords& m_words;
    std::uint16_t m_holdRegister;
};

// A field of `width` bits from bit `shift`, for Update.
constexpr std::uint32_t fieldMask(unsigned shift, unsigned width)
{
    return ((width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift);
}
constexpr std::uint32_t fieldBits(std::uint32_t value, unsigned shift, unsigned width)
{
    return (value << shift) & fieldMask(shift, width);
}

} // namespace qvapi
