/*
 * Declares the cable core, which writes settings through a HeldCore bound to kHold and reads
 * status words directly.
 */
#pragma once

// The DVB-C / J.83 modulator core: hold bit 0 of register 260.

#include "qvapi/CoreWords.h"
#include "qvapi/ModulationCore.h"

namespace qvapi {

class CableCore final : public ModulationCore {
public:
    static constexpr std::uint16_t kHold = 260;

    explicit CableCore(CoreWords& words);
    bool initialise() override;
    bool apply(const StartupBlock& block) override;
    bool writeNco(std::int32_t offset) override;
    bool readStatus(std::uint32_t& status) override;
    bool readRfBitrate(std::uint32_t& rate) override;
    std::span<const RegisterRange> dumpSkips() const override;

private:
    // Used by the plain reads of readStatus and readRfBitrate, which go straight to the words
    // rather than through m_core.
    CoreWords& m_words;
    HeldCore m_core;
};

} // namespace qvapi
