/*
 * Declares the DVB-T/H modulation core behind the ModulationCore interface. It keeps the core
 * words for direct reads and a HeldCore on register 128 for masked writes.
 */
#pragma once

// The DVB-T/H modulator core: hold bit 0 of register 128.

#include "qvapi/CoreWords.h"
#include "qvapi/ModulationCore.h"

namespace qvapi {

class DvbtCore final : public ModulationCore {
public:
    static constexpr std::uint16_t kHold = 128;

    explicit DvbtCore(CoreWords& words);
    bool Initialise() override;
    bool Apply(const StartupBlock& block) override;
    bool WriteNco(std::int32_t offset) override;
    bool ReadStatus(std::uint32_t& status) override;
    bool ReadRfBitrate(std::uint32_t& rate) override;
    std::span<const RegisterRange> DumpSkips() const override;

private:
    CoreWords& m_words;
    HeldCore m_core;
};

} // namespace qvapi
