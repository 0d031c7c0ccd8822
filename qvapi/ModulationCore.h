#pragma once

// The modulator core of one transmission standard inside the FPGA: its initialisation, the
// programming of a modulation block, its NCO word, its status word and RF bitrate, and the
// register ranges a dump passes over. Every settings update is framed by the core's hold bit.

#include "qvapi/StartupStore.h"

#include <cstdint>
#include <span>

namespace qvapi {

struct RegisterRange {
    std::uint16_t first;
    std::uint16_t last; // included
};

class ModulationCore {
public:
    virtual ~ModulationCore() = default;
    virtual bool initialise() = 0;
    virtual bool apply(const StartupBlock& block) = 0;
    // The word of the NCO offset (Hz) into the core's NCO register.
    virtual bool writeNco(std::int32_t offset) = 0;
    virtual bool readStatus(std::uint32_t& status) = 0;
    virtual bool readRfBitrate(std::uint32_t& rate) = 0;
    // Ranges of the dump's walk (addresses 0..2303) that are not read, in ascending order.
    virtual std::span<const RegisterRange> dumpSkips() const = 0;
};

} // namespace qvapi
