/*
 * Programs the satellite modulator core from a startup block and reads its state back. Writes go
 * through HeldCore, which is constructed with register 8, while reads and the status write-back go
 * straight to CoreWords. Bits 4..5 of register 8 hold the standard in effect. apply writes the
 * standard after the shared fields and before the DVB-S2 framing and code fields. readStatus,
 * readRfBitrate and applyDirectCalibration read it to choose their registers, so they follow the
 * last apply.
 */
#include "qvapi/SatCore.h"

#include "qvapi/FrequencyWord.h"
#include "qvapi/SatModulationCodec.h"

namespace qvapi {

namespace {

constexpr std::uint16_t kSymbolRate = 12;
constexpr std::uint16_t kRateCode = 16;
constexpr std::uint16_t kStatus = 20;
constexpr std::uint16_t kFraming = 24; // bit 0 scrambling off, bit 1 dummy frames, bits 2..3 trim pair
constexpr std::uint16_t kScramblingCode = 28;
constexpr std::uint16_t kOutput = 32;   // bit 0 inversion, bit 4 trim flag
constexpr std::uint16_t kNco = 36;
constexpr std::uint16_t kRegister56 = 56;
constexpr std::uint16_t kRfBitrate = 108;
constexpr std::uint16_t kS2Control = 128;
constexpr std::uint16_t kS2Status = 132;
constexpr std::uint16_t kModcod = 136;
constexpr std::uint16_t kS2Frame = 140;   // bit 0 pilots, bit 1 short frame
constexpr std::uint16_t kStream = 144;    // roll-off, null packets, ISSY, CCM, bits 5..7
constexpr std::uint16_t kRegister148 = 148;
constexpr std::uint16_t kS2RfBitrate = 156;

// Register 16 by modulation (QPSK, 8PSK, 16APSK, 32APSK, 16QAM) and code rate (1/4 .. 9/10).
constexpr std::uint8_t kRateCodes[sat::kModulationCount][sat::kCodeRateCount] = {
    {0, 0, 0, 0, 0, 1, 2, 0, 3, 4, 0, 0},
    {0, 0, 0, 0, 0, 8, 0, 0, 10, 0, 11, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 12, 0, 0, 13, 0, 0},
};
// DVB-S2 MODCOD by modulation (QPSK, 8PSK, 16APSK, 32APSK) and code rate.
constexpr std::uint8_t kModcods[4][sat::kCodeRateCount] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11},
    {0, 0, 0, 0, 12, 13, 14, 0, 15, 0, 16, 17},
    {0, 0, 0, 0, 0, 18, 19, 20, 21, 0, 22, 23},
    {0, 0, 0, 0, 0, 0, 24, 25, 26, 0, 27, 28},
};
constexpr std::uint8_t kQpsk = 0;
constexpr std::uint8_t kRateOneHalf = 3;

constexpr RegisterRange kSkips[] = {{256, 511}, {544, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};

// Only the low bit of a block byte counts, so any odd value reads as set.
std::uint32_t bit(const StartupBlock& block, std::size_t offset)
{
    return block[offset] & 1u;
}

} // namespace

SatCore::SatCore(CoreWords& words) : m_words(words), m_core(words, kHold)
{
}

std::uint32_t SatCore::rateCode(std::uint8_t modulation, std::uint8_t codeRate)
{
    // An out-of-range index gives 0, the same as a combination the table has no code for.
    if (modulation >= sat::kModulationCount || codeRate >= sat::kCodeRateCount)
        return 0;
    return kRateCodes[modulation][codeRate];
}

std::uint32_t SatCore::modcod(std::uint8_t modulation, std::uint8_t codeRate)
{
    // kModcods has only four rows, so 16QAM (core index 4) always gets 0.
    if (modulation >= 4 || codeRate >= sat::kCodeRateCount)
        return 0;
    return kModcods[modulation][codeRate];
}

bool SatCore::standardInEffect(std::uint8_t& standard)
{
    std::uint32_t control = 0;
    if (!m_words.Read(kHold, control))
        return false;
    // Values as apply writes them: 0 DVB-S, 1 DSNG, 2 DVB-S2.
    standard = static_cast<std::uint8_t>((control >> 4) & 0x3);
    return true;
}

bool SatCore::initialise()
{
    bool ok = m_core.update(kOutput, (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6), 0);
    ok &= m_core.update(kHold, fieldMask(1, 1), fieldBits(1, 1, 1));
    ok &= m_core.Write(kRegister56, 32768);
    return ok;
}

bool SatCore::apply(const StartupBlock& block)
{
    const std::uint8_t standard = block[sat::kStandard];
    const std::uint8_t modulation = block[sat::kModulation];
    const std::uint8_t codeRate = block[sat::kCodeRate];
    const bool s2 = standard == sat::kDvbS2;
    // QPSK 1/2 shares its code 0 with the combinations the table has none for.
    const bool coded = s2 ? modcod(modulation, codeRate) != 0
                          : (rateCode(modulation, codeRate) != 0 || (modulation == kQpsk && codeRate == kRateOneHalf));
    // Examples: DVB-S QPSK 3/4 (core 0, 6) has code 2. DVB-S 8PSK 1/2 (1, 3) has 0 and is refused.
    // DVB-S2 QPSK 1/2 is MODCOD 4.
    if (!coded)
        return false;

    const auto symbolRate = static_cast<std::int32_t>(blockU32(block, sat::kSymbolRate));
    bool ok = m_core.Write(kSymbolRate, frequencyWord(symbolRate, kSatelliteCoreClock, kSatelliteSymbolRateScale));
    // The block holds scrambling-on as 1, while bit 0 of the framing register means off, hence the
    // inversion.
    ok &= m_core.update(kFraming, fieldMask(0, 1), bit(block, sat::kScrambling) != 0 ? 0u : 1u);
    ok &= m_core.Write(kScramblingCode, blockU32(block, sat::kScramblingCode));
    // The roll-off code goes both to stream bits 0..1 and to register 8 bits 6..7.
    ok &= m_core.update(kStream, fieldMask(0, 2), fieldBits(block[sat::kRollOff], 0, 2));
    ok &= m_core.update(kHold, fieldMask(6, 2), fieldBits(block[sat::kRollOff], 6, 2));
    // With the factory bytes 26 = 1 and 13 = 3 this gives 1 | 6 = 7, so all three bits are set.
    ok &= m_core.update(kStream, fieldMask(5, 3),
                        fieldBits(block[sat::kByte26] | (block[sat::kByte13] << 1), 5, 3));
    ok &= m_core.Write(kRegister148, block[sat::kByte14]);
    ok &= m_core.update(kOutput, fieldMask(0, 1), bit(block, sat::kInversion));
    // The branches go by the standard being programmed: the one in effect is written last, and
    // a change of standard must not leave the new one's fields unset.
    if (s2) {
        ok &= m_core.update(kS2Control, fieldMask(4, 1), fieldBits(bit(block, sat::kByte17), 4, 1));
        ok &= m_core.update(kS2Control, fieldMask(5, 1), 0);
        ok &= m_core.update(kStream, fieldMask(2, 1), fieldBits(bit(block, sat::kNullPacketDeletion), 2, 1));
    } else {
        // This only clears bit 5; the whole of register 16 is written with the rate code further
        // down.
        ok &= m_core.update(kRateCode, fieldMask(5, 1), 0);
    }
    ok &= m_core.update(kStream, fieldMask(3, 1), fieldBits(bit(block, sat::kIssyIndicator), 3, 1));
    ok &= m_core.update(kS2Control, fieldMask(1, 1), fieldBits(bit(block, sat::kIssyLong), 1, 1));
    ok &= m_core.update(kStream, fieldMask(4, 1), fieldBits(bit(block, sat::kCcm), 4, 1));
    ok &= m_core.update(kFraming, fieldMask(1, 1), fieldBits(bit(block, sat::kDummyFrames), 1, 1));
    ok &= m_core.update(kHold, fieldMask(4, 2), fieldBits(standard, 4, 2));
    if (s2) {
        ok &= m_core.update(kS2Control, fieldMask(0, 1), 1);
        ok &= m_core.Write(kS2Frame, bit(block, sat::kPilots) | (bit(block, sat::kShortFrame) << 1));
        ok &= m_core.Write(kModcod, modcod(modulation, codeRate));
    } else {
        // A whole-register write: it also clears bit 4, the trim flag applyDirectCalibration sets
        // for DVB-S and DSNG, so direct trim has to be applied after apply.
        ok &= m_core.Write(kRateCode, rateCode(modulation, codeRate));
    }
    return ok;
}

bool SatCore::writeNco(std::int32_t offset)
{
    return m_core.Write(kNco, frequencyWord(offset, kSatelliteCoreClock, kNcoScale));
}

bool SatCore::readStatus(std::uint32_t& status)
{
    std::uint8_t standard = 0;
    if (!standardInEffect(standard))
        return false;
    const bool s2 = standard == sat::kDvbS2;
    const std::uint16_t address = s2 ? kS2Status : kStatus;
    std::uint32_t value = 0;
    if (!m_words.Read(address, value))
        return false;
    // Remaps the raw bits: 0 stays 0, 3 becomes 1, 2 stays 2 and 1 becomes 3, so a raw 0x8 gives
    // 0x2. Which register is read follows the standard in effect, not the stored block.
    status = (value & 1u) | (((value >> 3) & 1u) << 1) | (((value >> 2) & 1u) << 2) | (((value >> 1) & 1u) << 3);
    return m_words.Write(address, value & ~(s2 ? 0x9u : 0x1u));
}

bool SatCore::readRfBitrate(std::uint32_t& rate)
{
    std::uint8_t standard = 0;
    if (!standardInEffect(standard))
        return false;
    // DVB-S2 keeps its RF bitrate in register 156; DVB-S and DSNG share register 108.
    return m_words.Read(standard == sat::kDvbS2 ? kS2RfBitrate : kRfBitrate, rate);
}

std::span<const RegisterRange> SatCore::dumpSkips() const
{
    return kSkips;
}

bool SatCore::applyDirectCalibration(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    std::uint8_t standard = 0;
    if (!standardInEffect(standard))
        return false;
    // Only the low bits of a and c are used. Under DVB-S2, b and d form framing bits 2..3 and c
    // goes to S2 control bit 3; otherwise c goes to bit 4 of register 16.
    bool ok = m_core.update(kOutput, fieldMask(4, 1), fieldBits(a & 1u, 4, 1));
    if (standard == sat::kDvbS2) {
        ok &= m_core.update(kFraming, fieldMask(2, 2), fieldBits(b | (d << 1), 2, 2));
        ok &= m_core.update(kS2Control, fieldMask(3, 1), fieldBits(c & 1u, 3, 1));
    } else {
        ok &= m_core.update(kRateCode, fieldMask(4, 1), fieldBits(c & 1u, 4, 1));
    }
    return ok;
}

} // namespace qvapi
