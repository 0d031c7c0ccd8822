/*
 * Drives an ATSC demodulator core through register words. Setup and startup-block writes go
 * through m_core's masked update and Write, while status and bitrate reads go straight to m_words.
 */
#include "qvapi/AtscCore.h"

#include "qvapi/AtscModulationCodec.h"
#include "qvapi/FrequencyWord.h"

namespace qvapi {

namespace {

constexpr std::uint16_t kMode = 8;
constexpr std::uint16_t kStatus = 12;
constexpr std::uint16_t kRfBitrate = 24;
constexpr std::uint16_t kInversion = 272;
constexpr std::uint16_t kNco = 276;
constexpr std::uint16_t kRegister292 = 292;

// Register 8: bits 0, 4, 8, 10, 14, 18, 22 take 0, 1, 1, block byte 3, block byte 4, 0, 0.
constexpr std::uint32_t kModeMask =
    (1u << 0) | (1u << 4) | (1u << 8) | (1u << 10) | (1u << 14) | (1u << 18) | (1u << 22);

constexpr RegisterRange kSkips[] = {{44, 255},    {308, 511},   {544, 776},   {778, 1032},
                                    {1034, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};

} // namespace

AtscCore::AtscCore(CoreWords& words) : m_words(words), m_core(words, kHold)
{
}

bool AtscCore::initialise()
{
    // &= does not short-circuit, so every step still runs after a failure, and the result is false
    // if any step failed.
    bool ok = m_core.update(kHold, fieldMask(1, 1), fieldBits(1, 1, 1));
    ok &= m_core.update(kInversion, fieldMask(2, 2), 0);
    ok &= m_core.update(kHold, fieldMask(18, 2), fieldBits(3, 18, 2));
    ok &= m_core.Write(kRegister292, 30);
    for (const std::uint16_t address : {296, 300, 304})
        ok &= m_core.Write(address, 0);
    return ok;
}

bool AtscCore::apply(const StartupBlock& block)
{
    bool ok = m_core.update(kInversion, fieldMask(0, 1), fieldBits(block[atsc::kInversion] & 1u, 0, 1));
    // Only the low bit of each block byte counts: byte 3 = 0x01 and byte 4 = 0x02 give bits 0x510.
    const std::uint32_t bits = (1u << 4) | (1u << 8) | ((block[atsc::kByte4] & 1u) << 10) |
                               ((block[atsc::kByte5] & 1u) << 14);
    ok &= m_core.update(kMode, kModeMask, bits);
    return ok;
}

bool AtscCore::writeNco(std::int32_t offset)
{
    return m_core.Write(kNco, frequencyWord(offset, kTerrestrialCoreClock, kNcoScale));
}

bool AtscCore::readStatus(std::uint32_t& status)
{
    std::uint32_t value = 0;
    if (!m_words.Read(kStatus, value))
        return false;
    // status keeps only the low four bits, and it is left unchanged when the read fails.
    status = value & 0xF;
    return true;
}

bool AtscCore::readRfBitrate(std::uint32_t& rate)
{
    return m_words.Read(kRfBitrate, rate);
}

std::span<const RegisterRange> AtscCore::dumpSkips() const
{
    // Every register this class touches lies outside these ranges.
    return kSkips;
}

} // namespace qvapi
