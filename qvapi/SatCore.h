#pragma once

// The DVB-S / DSNG / DVB-S2 modulator core: hold bit 0 of register 8, which also holds the
// standard in effect (bits 4..5).

#include "qvapi/CoreWords.h"
#include "qvapi/ModulationCore.h"

namespace qvapi {

class SatCore final : public ModulationCore {
public:
    static constexpr std::uint16_t kHold = 8;

    explicit SatCore(CoreWords& words);
    bool initialise() override;
    // False, with nothing written, for a modulation and code rate the standard's core has no code
    // for: the core would otherwise run on a placeholder code.
    bool apply(const StartupBlock& block) override;
    bool writeNco(std::int32_t offset) override;
    bool readStatus(std::uint32_t& status) override;
    bool readRfBitrate(std::uint32_t& rate) override;
    std::span<const RegisterRange> dumpSkips() const override;

    // The four direct trim values of command 41.
    bool applyDirectCalibration(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

    // The code register 16 takes for DVB-S and DSNG, and the DVB-S2 MODCOD number (EN 302 307);
    // 0 where there is none.
    static std::uint32_t rateCode(std::uint8_t modulation, std::uint8_t codeRate);
    static std::uint32_t modcod(std::uint8_t modulation, std::uint8_t codeRate);

private:
    bool standardInEffect(std::uint8_t& standard);

    CoreWords& m_words;
    HeldCore m_core;
};

} // namespace qvapi
