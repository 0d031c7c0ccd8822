#pragma once

// The start-up settings of a modulator source: small blocks in the modulator core's non-volatile
// area, each led by its 16-bit validity word. A block whose validity word is wrong is replaced by
// its factory block; a block that could not be read at all is left as it is, so that a passing
// read failure never wipes a board's calibration.

#include <cstdint>
#include <vector>

class CModulatorInterface;

namespace qvapi {

struct StartupBlockLayout {
    std::uint16_t address;
    std::uint16_t length;
    std::uint16_t validity;
};

// A whole block, validity word included, little-endian.
using StartupBlock = std::vector<std::uint8_t>;

class StartupStore {
public:
    enum class Outcome {
        Stored,          // the block as stored
        Factory,         // the stored block was invalid; the factory block replaced it
        FactoryNotSaved, // as Factory, but the factory block could not be written
        Unreadable,      // nothing could be read; the store is untouched and `block` unchanged
    };

    explicit StartupStore(CModulatorInterface& core);

    Outcome Read(const StartupBlockLayout& layout, const StartupBlock& factory, StartupBlock& block);
    // Writes `block` with the layout's validity word in front.
    bool Write(const StartupBlockLayout& layout, StartupBlock block);

private:
    CModulatorInterface& m_core;
};

// Little-endian fields of a block.
std::uint16_t blockU16(const StartupBlock& block, std::size_t offset);
std::uint32_t blockU32(const StartupBlock& block, std::size_t offset);
void putBlockU16(StartupBlock& block, std::size_t offset, std::uint16_t value);
void putBlockU32(StartupBlock& block, std::size_t offset, std::uint32_t value);

} // namespace qvapi
