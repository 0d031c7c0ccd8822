/*
 * Converts the output record to and from its startup block and supplies factory values per band.
 * The three 32-bit fields sit at bytes 2, 6 and 10 and the mode byte at 14. The signed IF
 * frequency and level pass through uint32 casts, so negative values survive a round trip.
 */
#include "qvapi/OutputBlock.h"

namespace qvapi {

namespace {

constexpr std::size_t kRf = 2;
constexpr std::size_t kIf = 6;
constexpr std::size_t kLevel = 10;
constexpr std::size_t kMode = 14;

} // namespace

StartupBlock outputBlock(const RFIFOUTPUT& output)
{
    // Starts zero-filled at the layout's length, so every byte not written below stays 0.
    StartupBlock block(kOutputLayout.length, 0);
    putBlockU32(block, kRf, output.rfFrequency);
    putBlockU32(block, kIf, static_cast<std::uint32_t>(output.ifFrequency));
    putBlockU32(block, kLevel, static_cast<std::uint32_t>(output.level));
    block[kMode] = output.mode;
    return block;
}

RFIFOUTPUT outputFrom(const StartupBlock& block)
{
    RFIFOUTPUT output{};
    output.rfFrequency = blockU32(block, kRf);
    output.ifFrequency = static_cast<std::int32_t>(blockU32(block, kIf));
    output.level = static_cast<std::int32_t>(blockU32(block, kLevel));
    output.mode = block[kMode];
    return output;
}

// Satellite gets RF 950 MHz, IF 100 MHz and level -450. Terrestrial gets RF 50 MHz, IF 70 MHz and
// level -350. In both cases the mode is RF.
RFIFOUTPUT factoryOutput(bool satellite)
{
    RFIFOUTPUT output{};
    output.mode = kOutputRf;
    output.rfFrequency = satellite ? 950000000u : 50000000u;
    output.ifFrequency = satellite ? 100000000 : 70000000;
    output.level = satellite ? -450 : -350;
    return output;
}

} // namespace qvapi
