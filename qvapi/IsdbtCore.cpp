/*
 * Programs the ISDB-T modulator core over CoreWords. initialise and apply change only selected bit
 * fields through m_core, which is built with kHold. Status, bitrate and the status restart go
 * straight to m_words. apply takes a start-up block that is already in core codes and copies its
 * bytes into the layer A, hold, frame and inversion registers. dumpSkips gives the generic
 * register dump this core's unread ranges.
 */
#include "qvapi/IsdbtCore.h"

#include "qvapi/FrequencyWord.h"
#include "qvapi/IsdbtModulationCodec.h"

namespace qvapi {

namespace {

constexpr std::uint16_t kControl = 8;
constexpr std::uint16_t kStatus = 12;
constexpr std::uint16_t kRfBitrate = 24; // layer A; 32 and 40 for layers B and C
constexpr std::uint16_t kLayerA = 140;
constexpr std::uint16_t kFrame = 152;
constexpr std::uint16_t kInversion = 160;
constexpr std::uint16_t kRegister164 = 164;
constexpr std::uint16_t kNco = 168;
constexpr std::uint16_t kRegister188 = 188;
// The status starts over from this value once it was read.
constexpr std::uint32_t kStatusRestart = 6;

// Ascending and non-overlapping. With the dump walk, these ranges leave these addresses to be
// read: 0..44 and 128..200 in 4-byte steps, 512..543 byte by byte, and the single addresses 777,
// 1033, 1280, 1796 and 2048. That makes 12 + 19 + 32 + 5 = 68 values.
constexpr RegisterRange kSkips[] = {{48, 127},   {204, 511},   {544, 776},   {778, 1032},
                                    {1034, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};

} // namespace

IsdbtCore::IsdbtCore(CoreWords& words) : m_words(words), m_core(words, kHold)
{
}

bool IsdbtCore::initialise()
{
    // Because &= does not short-circuit, every write is attempted even after an earlier one fails.
    // The result is false if any write failed.
    bool ok = m_core.update(kInversion, fieldMask(1, 2), 0);
    ok &= m_core.update(kRegister164, fieldMask(0, 4), 0);
    ok &= m_core.update(kControl, fieldMask(0, 5), fieldBits(16, 0, 5));
    ok &= m_core.Write(kRegister188, 15000);
    return ok;
}

bool IsdbtCore::apply(const StartupBlock& block)
{
    // Block bytes kModulation, kCodeRate and kByte4 go into three separate fields of the one layer
    // A register. Each update touches only its own mask.
    bool ok = m_core.update(kLayerA, fieldMask(0, 3), fieldBits(block[isdbt::kModulation], 0, 3));
    ok &= m_core.update(kLayerA, fieldMask(4, 3), fieldBits(block[isdbt::kCodeRate], 4, 3));
    ok &= m_core.update(kLayerA, fieldMask(8, 3), fieldBits(block[isdbt::kByte4], 8, 3));
    ok &= m_core.update(kHold, fieldMask(2, 2), fieldBits(block[isdbt::kBandWidth], 2, 2));
    ok &= m_core.update(kFrame, fieldMask(0, 2), fieldBits(block[isdbt::kTransmissionMode], 0, 2));
    ok &= m_core.update(kFrame, fieldMask(8, 2), fieldBits(block[isdbt::kGuardInterval], 8, 2));
    // Only the low bit of the inversion byte is used, so any odd value turns inversion on.
    ok &= m_core.update(kInversion, fieldMask(0, 1), fieldBits(block[isdbt::kInversion] & 1u, 0, 1));
    return ok;
}

bool IsdbtCore::writeNco(std::int32_t offset)
{
    return m_core.Write(kNco, frequencyWord(offset, kTerrestrialCoreClock, kNcoScale));
}

bool IsdbtCore::readStatus(std::uint32_t& status)
{
    std::uint32_t value = 0;
    // On a failed read, `status` is left untouched and the restart value is not written.
    if (!m_words.Read(kStatus, value))
        return false;
    // Only the low four bits are reported.
    status = value & 0xF;
    // `status` is already set when this write runs, so a false return can come with a valid
    // status.
    return m_words.Write(kStatus, kStatusRestart);
}

bool IsdbtCore::readRfBitrate(std::uint32_t& rate)
{
    return m_words.Read(kRfBitrate, rate);
}

std::span<const RegisterRange> IsdbtCore::dumpSkips() const
{
    // The span refers to the static table, so it stays valid after the call.
    return kSkips;
}

} // namespace qvapi
