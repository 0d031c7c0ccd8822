/*
 * Programs the DVB-T/H modulator core from a startup block and reads back its lock status and bit
 * rate. Field writes go through m_core, a HeldCore built on register 128, as masked updates.
 * Status and bit rate are read from m_words directly. apply places each block byte into its
 * register field, and readStatus merges two registers into one status word and then clears the
 * latched flags it has just reported.
 */
#include "qvapi/DvbtCore.h"

#include "qvapi/DvbtModulationCodec.h"
#include "qvapi/FrequencyWord.h"

#include <array>

namespace qvapi {

namespace {

constexpr std::uint16_t kControl = 8;
constexpr std::uint16_t kStatus = 12;
constexpr std::uint16_t kRfBitrate = 24;
constexpr std::uint16_t kFrame = 132;      // transmission mode, guard, band width
constexpr std::uint16_t kModulation = 136;
constexpr std::uint16_t kHierarchy = 140;
constexpr std::uint16_t kCodeRate = 144;   // high priority, time slicing, MPE-FEC
constexpr std::uint16_t kCodeRateLowPriority = 148;
constexpr std::uint16_t kInversion = 156;
constexpr std::uint16_t kNco = 160;
constexpr std::uint16_t kCellId = 172;
constexpr std::uint16_t kRegister220 = 220;

// Bits of register 128 that carry status, and where the status word shows them.
struct StatusBit {
    unsigned source;
    unsigned target;
};
// Each pair moves one bit. For example, flags with bits 1 and 4 set give status bits 8 and 9,
// which is 0x300. Status bit 12 is never set from here.
constexpr StatusBit kStatusBits[] = {{1, 8}, {4, 9}, {2, 10}, {5, 11}, {3, 13}, {6, 14}};
constexpr std::uint32_t kLatchedStatus = 0x1E; // bits 1..4, cleared by writing them

// Register ranges that dumpSkips hands out unchanged.
constexpr RegisterRange kSkips[] = {{48, 127},   {228, 511},   {544, 776},   {778, 1032},
                                    {1034, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};

// Only bit 0 of the block byte counts, so a byte of 3 gives 1 and a byte of 2 gives 0.
std::uint32_t bit(const StartupBlock& block, std::size_t offset)
{
    return block[offset] & 1u;
}

} // namespace

DvbtCore::DvbtCore(CoreWords& words) : m_words(words), m_core(words, kHold)
{
}

bool DvbtCore::initialise()
{
    // Every step runs even after one fails, because &= keeps going, and the result is false if any
    // write failed. Bits 1 to 4 of register 156 are cleared here, while apply later sets only bit
    // 0.
    bool ok = m_core.update(kInversion, fieldMask(1, 4), 0);
    ok &= m_core.Write(kRegister220, 16000);
    ok &= m_core.update(kControl, (1u << 7) | (1u << 9), (1u << 7) | (1u << 9));
    return ok;
}

bool DvbtCore::apply(const StartupBlock& block)
{
    // Frame register 132 is filled field by field: mode in bits 0 and 1, guard in 4 and 5, the
    // kByte32 bit in 7 and band width in 8 and 9. Each update leaves the other bits as they were.
    bool ok = m_core.update(kFrame, fieldMask(0, 2), fieldBits(block[dvbt::kTransmissionMode], 0, 2));
    ok &= m_core.update(kFrame, fieldMask(4, 2), fieldBits(block[dvbt::kGuardInterval], 4, 2));
    ok &= m_core.update(kFrame, fieldMask(7, 1), fieldBits(bit(block, dvbt::kByte32), 7, 1));
    // The band width write also clears bits 28..31.
    ok &= m_core.update(kFrame, fieldMask(8, 2) | fieldMask(28, 4), fieldBits(block[dvbt::kBandWidth], 8, 2));
    ok &= m_core.Write(kModulation, block[dvbt::kModulation]);
    ok &= m_core.update(kHierarchy, fieldMask(0, 2), fieldBits(block[dvbt::kHierarchy], 0, 2));
    ok &= m_core.update(kHierarchy, fieldMask(2, 1), fieldBits(bit(block, dvbt::kInDepth), 2, 1));
    ok &= m_core.update(kCodeRate, fieldMask(0, 3), fieldBits(block[dvbt::kCodeRate], 0, 3));
    ok &= m_core.update(kCodeRate, fieldMask(4, 1), fieldBits(bit(block, dvbt::kTimeSlicing), 4, 1));
    ok &= m_core.update(kCodeRate, fieldMask(5, 1), fieldBits(bit(block, dvbt::kMpeFec), 5, 1));
    ok &= m_core.update(kCodeRateLowPriority, fieldMask(0, 3), fieldBits(block[dvbt::kCodeRateLowPriority], 0, 3));
    ok &= m_core.update(kCodeRateLowPriority, fieldMask(4, 1), fieldBits(bit(block, dvbt::kByte39), 4, 1));
    ok &= m_core.update(kCodeRateLowPriority, fieldMask(5, 1), fieldBits(bit(block, dvbt::kByte40), 5, 1));
    ok &= m_core.update(kInversion, fieldMask(0, 1), fieldBits(bit(block, dvbt::kInversion), 0, 1));
    ok &= m_core.Write(kCellId, blockU16(block, dvbt::kCellId));
    return ok;
}

bool DvbtCore::writeNco(std::int32_t offset)
{
    return m_core.Write(kNco, frequencyWord(offset, kTerrestrialCoreClock, kNcoScale));
}

bool DvbtCore::readStatus(std::uint32_t& status)
{
    std::uint32_t lock = 0;
    std::uint32_t flags = 0;
    if (!m_words.Read(kStatus, lock) || !m_words.Read(kHold, flags))
        return false;
    // Bits 0 to 7 come from the lock register as they are, and the flags fill bits 8 to 14.
    status = lock & 0xFF;
    for (const StatusBit& b : kStatusBits)
        status |= ((flags >> b.source) & 1u) << b.target;
    // The latched flags start over once they were seen.
    return m_words.Write(kHold, flags | kLatchedStatus);
}

bool DvbtCore::readRfBitrate(std::uint32_t& rate)
{
    return m_words.Read(kRfBitrate, rate);
}

std::span<const RegisterRange> DvbtCore::dumpSkips() const
{
    return kSkips;
}

} // namespace qvapi
