/*
 * Drives the cable modulator core. Settings go through a HeldCore tied to register kHold, while
 * status and RF bit rate are read straight from the CoreWords. initialise writes fixed values
 * once. apply writes a StartupBlock laid out by the cable codec, turning the symbol rate into a
 * frequency word of the core clock.
 */
#include "qvapi/CableCore.h"

#include "qvapi/CableModulationCodec.h"
#include "qvapi/FrequencyWord.h"

namespace qvapi {

namespace {

constexpr std::uint16_t kMode = 8;
constexpr std::uint16_t kStatus = 12;
constexpr std::uint16_t kRfBitrate = 24;
constexpr std::uint16_t kSymbolRate = 268;
constexpr std::uint16_t kInversion = 272;
constexpr std::uint16_t kNco = 276;
constexpr std::uint16_t kRegister308 = 308;
constexpr std::uint16_t kAnnexB = 392;
constexpr std::uint16_t kQam = 396;
constexpr std::uint16_t kInterleaver = 400;

// Register 8: bits 0, 4, 8, 10, 14, 18, 22 take 0, 1, 1, 0, 0, 0, 0.
constexpr std::uint32_t kModeMask =
    (1u << 0) | (1u << 4) | (1u << 8) | (1u << 10) | (1u << 14) | (1u << 18) | (1u << 22);
constexpr std::uint32_t kModeBits = (1u << 4) | (1u << 8);

constexpr RegisterRange kSkips[] = {{44, 255},    {324, 347},   {352, 387},   {404, 511},   {544, 776},
                                    {778, 1032}, {1034, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};

} // namespace

CableCore::CableCore(CoreWords& words) : m_words(words), m_core(words, kHold)
{
}

bool CableCore::initialise()
{
    // Each result is folded in with &=, which does not short-circuit. Every write is still
    // attempted after one fails, and the caller only learns that some step failed.
    bool ok = m_core.update(kHold, fieldMask(1, 1), fieldBits(1, 1, 1));
    ok &= m_core.update(kInversion, fieldMask(2, 2), 0);
    ok &= m_core.update(kHold, fieldMask(18, 2), fieldBits(3, 18, 2));
    ok &= m_core.Write(kRegister308, 90);
    for (const std::uint16_t address : {312, 316, 320})
        ok &= m_core.Write(address, 0);
    return ok;
}

bool CableCore::apply(const StartupBlock& block)
{
    bool ok = m_core.update(kMode, kModeMask, kModeBits);
    // The block's roll-off byte goes unchanged into the field that fieldMask(16, 2) selects in the
    // hold register.
    ok &= m_core.update(kHold, fieldMask(16, 2), fieldBits(block[cable::kRollOff], 16, 2));
    const auto symbolRate = static_cast<std::int32_t>(blockU32(block, cable::kSymbolRate));
    ok &= m_core.Write(kSymbolRate, frequencyWord(symbolRate, kTerrestrialCoreClock, kCableSymbolRateScale));
    ok &= m_core.update(kInversion, fieldMask(0, 1), fieldBits(block[cable::kInversion] & 1u, 0, 1));
    ok &= m_core.Write(kAnnexB, block[cable::kAnnexB] != 0 ? 1 : 0);
    ok &= m_core.Write(kQam, block[cable::kQam]);
    ok &= m_core.Write(kInterleaver, block[cable::kInterleaver]);
    return ok;
}

bool CableCore::writeNco(std::int32_t offset)
{
    return m_core.Write(kNco, frequencyWord(offset, kTerrestrialCoreClock, kNcoScale));
}

bool CableCore::readStatus(std::uint32_t& status)
{
    std::uint32_t value = 0;
    if (!m_words.Read(kStatus, value))
        return false;
    // Only the low byte is reported; a read of 0x1234 gives status 0x34.
    status = value & 0xFF;
    return true;
}

bool CableCore::readRfBitrate(std::uint32_t& rate)
{
    return m_words.Read(kRfBitrate, rate);
}

// The span refers to the static table of address ranges, so it stays valid after the call.
std::span<const RegisterRange> CableCore::dumpSkips() const
{
    return kSkips;
}

} // namespace qvapi
