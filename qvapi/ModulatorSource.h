#pragma once

// What the five modulator sources do alike: their description, the stored start-up settings of
// the three groups (modulation, RF/IF output, calibration) with their factory values, the core
// marker, the modulation apply, status, bitrate, level, hold and register dump. The sequences
// that differ between the terrestrial family and the satellite source are theirs to give.
//
// A source belongs to one board and is driven from one thread at a time.

#include "qvapi/CoreWords.h"
#include "qvapi/DvbSource.h"
#include "qvapi/DvbSourceRecords.h"
#include "qvapi/ModulationCodec.h"
#include "qvapi/ModulationCore.h"
#include "qvapi/OutputAttenuator.h"
#include "qvapi/RfFrontEnd.h"
#include "qvapi/StartupStore.h"

#include <functional>
#include <memory>
#include <optional>

class CModulatorInterface;

namespace qvapi {

struct ModulatorIdentity {
    const char* name;
    std::uint8_t markerCode;
    std::uint32_t sourceClass;
    bool satellite;
};

class QVAPI_API ModulatorSource : public CDvbSource {
public:
    // Non-volatile offset of the two marker bytes: the source's code and the board's variant.
    static constexpr std::uint32_t kMarkerOffset = 120;

    std::int32_t command(std::uint32_t command, void* record) override;

    const DVBSOURCEDESCRIPTION& description() const { return m_description; }

protected:
    using CoreFactory = std::function<std::unique_ptr<ModulationCore>(CoreWords&)>;

    ModulatorSource(CModulatorInterface& core, int variant, const ModulatorIdentity& identity,
                    std::unique_ptr<ModulationCodec> codec, const CoreFactory& makeCore);

    // The sequences of commands 19, 22, 24 and 44; commands only some sources know (41, 46) go
    // to Extra.
    virtual std::int32_t initialise() = 0;
    virtual std::int32_t applyOutput(const RFIFOUTPUT& output) = 0;
    virtual std::int32_t applyCalibration(const CALIBRATION& calibration) = 0;
    virtual std::int32_t setFrequency(std::uint32_t frequency) = 0;
    virtual std::int32_t extra(std::uint32_t command, void* record);

    // The stored start-up settings, or their factory values when the stored ones are invalid;
    // nothing when the store could not be read.
    std::optional<StartupBlock> storedModulation();
    std::optional<CALIBRATION> storedCalibration();
    std::optional<RFIFOUTPUT> storedOutput();

    // The output level range and the base level of the attenuator coding.
    LevelRange levels() const;
    // The output is one the description allows: RF mode within its RF range.
    bool outputAllowed(std::uint8_t mode, std::uint32_t rf) const;
    // Remembers what the output was last set to, for command 23.
    void noteOutput(std::uint8_t mode, std::int32_t level);
    void noteMode(std::uint8_t mode) { m_outputMode = mode; }

    bool applyModulationBlock(const StartupBlock& block) { return m_standard->apply(block); }

    static std::int32_t status(bool ok) { return ok ? source::kDone : source::kRefused; }

    CModulatorInterface& m_coreAccess;
    CoreWords m_words;
    std::unique_ptr<ModulationCodec> m_codec;
    std::unique_ptr<ModulationCore> m_standard;
    RfFrontEnd m_frontEnd;
    StartupStore m_store;
    const int m_variant;
    const ModulatorIdentity m_identity;
    DVBSOURCEDESCRIPTION m_description{};

private:
    static bool takesRecord(std::uint32_t command);
    std::int32_t applyModulation(const void* record);
    std::int32_t readStoredModulation(void* record);
    std::int32_t readStoredOutput(void* record);
    std::int32_t readStoredCalibration(void* record);
    std::int32_t storeCalibration(const void* record);
    std::int32_t readOutput(void* record);
    std::int32_t factoryDefaults();
    std::int32_t checkMarker();
    std::int32_t dumpRegisters(void* record);
    std::optional<StartupBlock> stored(const StartupBlockLayout& layout, const StartupBlock& factory,
                                       std::int32_t& status);

    bool m_settingsReset = false;
    std::uint8_t m_outputMode = 0;
    std::int32_t m_outputLevel = 0;
};

// The description every modulator source of `identity` gives on a board of `variant`.
DVBSOURCEDESCRIPTION modulatorDescription(const ModulatorIdentity& identity, int variant);

} // namespace qvapi
