/*
 * Holds the command handling shared by the modulator sources. command rejects a null record for
 * the commands that need one. It then sends each command to the core (m_standard), the front end,
 * the start-up store, or one of the hooks the derived source supplies. Stored groups go through
 * stored, which turns store outcomes into a status and a block, with the factory block used when
 * the stored one is invalid. The source also remembers the last output mode and level, and whether
 * the last marker check found a foreign marker. The register dump walks the core's address space,
 * skipping the ranges the core reports.
 */
#include "qvapi/ModulatorSource.h"

#include "qvapi/CalibrationBlock.h"
#include "qvapi/ModulatorInterface.h"
#include "qvapi/OutputBlock.h"

#include <algorithm>
#include <cstring>

CDvbSource::~CDvbSource() = default;

namespace qvapi {

namespace {

// The last address the dump walks, included.
constexpr std::uint32_t kDumpEnd = 2303;
// From this address on, registers are read one byte per step.
constexpr std::uint16_t kFrontEndStart = 512;

template <typename T> T recordValue(const void* record)
{
    T value{};
    // Reads sizeof(T) bytes with memcpy, so `record` needs no particular alignment.
    std::memcpy(&value, record, sizeof(value));
    return value;
}

template <typename T> void putRecord(void* record, const T& value)
{
    std::memcpy(record, &value, sizeof(value));
}

} // namespace

DVBSOURCEDESCRIPTION modulatorDescription(const ModulatorIdentity& identity, int variant)
{
    DVBSOURCEDESCRIPTION d{};
    // `d` is zeroed and at most size - 1 characters are copied, so the name stays terminated.
    std::strncpy(d.name, identity.name, sizeof(d.name) - 1);
    d.sourceClass = identity.sourceClass;
    // The satellite range is 950,000,000 to 2,150,000,000 Hz; the upper value does not fit a
    // signed 32-bit number. The terrestrial range is 50,000,000 to 1,000,000,000 Hz.
    d.rfMinimum = identity.satellite ? 950000000u : 50000000u;
    d.rfMaximum = identity.satellite ? 2150000000u : 1000000000u;
    // Terrestrial levels depend on the variant: variant 0 gives -500 to -150, any other variant
    // gives -350 to 20.
    d.levelMinimum = identity.satellite ? -450 : (variant == 0 ? -500 : -350);
    d.levelMaximum = identity.satellite ? -100 : (variant == 0 ? -150 : 20);
    d.levelStep = 5;
    d.fixed192 = 2;
    d.fixed200 = 2000000;
    d.gainLimits = 0x03FF0000;
    d.offsetLimits = 0x03FFFC01;
    d.sawOffsetMinimum = identity.satellite ? 0 : -30000000;
    d.sawOffsetMaximum = identity.satellite ? 0 : 30000000;
    return d;
}

// Members are built in declaration order. m_words is built before m_standard, which makeCore
// builds on it, and m_description is built last.
ModulatorSource::ModulatorSource(CModulatorInterface& core, int variant, const ModulatorIdentity& identity,
                                 std::unique_ptr<ModulationCodec> codec, const CoreFactory& makeCore)
    : m_coreAccess(core), m_words(core), m_codec(std::move(codec)), m_standard(makeCore(m_words)),
      m_frontEnd(m_words, identity.satellite ? BandKind::Satellite : BandKind::Terrestrial), m_store(core),
      m_variant(variant), m_identity(identity), m_description(modulatorDescription(identity, variant))
{
}

LevelRange ModulatorSource::levels() const
{
    // The base is the level of index 0: the top of the range.
    return {m_description.levelMaximum, m_description.levelMinimum, m_description.levelMaximum};
}

bool ModulatorSource::outputAllowed(std::uint8_t mode, std::uint32_t rf) const
{
    if (mode == 0)
        return true; // the band table decides which IF frequencies exist
    // Modes other than 0 and 1 are refused. In RF mode both range ends are accepted, for example a
    // satellite RF of 2,150,000,000 Hz.
    return mode == 1 && rf >= m_description.rfMinimum && rf <= m_description.rfMaximum;
}

void ModulatorSource::noteOutput(std::uint8_t mode, std::int32_t level)
{
    m_outputMode = mode;
    // Out-of-range levels are clamped. With variant 0 on a terrestrial board, -600 is stored as
    // -500.
    m_outputLevel = std::clamp(level, m_description.levelMinimum, m_description.levelMaximum);
}

std::int32_t ModulatorSource::extra(std::uint32_t, void*)
{
    // Commands no source knows are answered as unknown.
    return source::kUnknown;
}

std::optional<StartupBlock> ModulatorSource::stored(const StartupBlockLayout& layout, const StartupBlock& factory,
                                                    std::int32_t& status)
{
    StartupBlock block;
    // The block is returned for Stored, Factory and FactoryNotSaved. Unreadable returns nothing.
    switch (m_store.Read(layout, factory, block)) {
    case StartupStore::Outcome::Stored:
    case StartupStore::Outcome::Factory:
        status = source::kDone;
        return block;
    case StartupStore::Outcome::FactoryNotSaved:
        // The values are right; the store still holds the invalid block.
        status = source::kRefused;
        return block;
    case StartupStore::Outcome::Unreadable:
        break;
    }
    status = source::kRefused;
    return std::nullopt;
}

std::optional<StartupBlock> ModulatorSource::storedModulation()
{
    std::int32_t status = 0;
    // Callers of these helpers only check whether a block came back; the status is dropped.
    return stored(m_codec->layout(), m_codec->factory(), status);
}

std::optional<CALIBRATION> ModulatorSource::storedCalibration()
{
    std::int32_t status = 0;
    const auto block = stored(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)), status);
    if (!block)
        return std::nullopt;
    return calibrationFrom(*block);
}

std::optional<RFIFOUTPUT> ModulatorSource::storedOutput()
{
    std::int32_t status = 0;
    const auto block = stored(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)), status);
    if (!block)
        return std::nullopt;
    return outputFrom(*block);
}

bool ModulatorSource::takesRecord(std::uint32_t command)
{
    using namespace source;
    switch (command) {
    case kDescription:
    case kApplyModulation:
    case kStoreModulation:
    case kReadStoredModulation:
    case kCoreStatus:
    case kApplyOutput:
    case kStoreOutput:
    case kReadOutput:
    case kReadStoredOutput:
    case kApplyCalibration:
    case kStoreCalibration:
    case kReadCalibration:
    case kRfBitrate:
    case kSetLevel:
    case kSetFrequency:
    case kResetFlag:
    case kRegisterDump:
        return true;
    default:
        return false;
    }
}

std::int32_t ModulatorSource::command(std::uint32_t command, void* record)
{
    using namespace source;
    // Only the commands listed in takesRecord are refused on a null record. Others, including
    // kHold and unknown commands, may still get null.
    if (record == nullptr && takesRecord(command))
        return kRefused;

    switch (command) {
    case kDescription:
        putRecord(record, m_description);
        return kDone;
    case kInitialise:
        return initialise();
    case kApplyModulation:
        return applyModulation(record);
    case kStoreModulation:
        // Stored through the same toBlock translation that applyModulation uses.
        return status(m_store.Write(m_codec->layout(), m_codec->toBlock(record)));
    case kReadStoredModulation:
        return readStoredModulation(record);
    case kCoreStatus: {
        std::uint32_t status = 0;
        // On a failed read the record is left untouched.
        if (!m_standard->readStatus(status))
            return kRefused;
        putRecord(record, status);
        return kDone;
    }
    case kApplyOutput:
        return applyOutput(recordValue<RFIFOUTPUT>(record));
    case kStoreOutput:
        return status(m_store.Write(kOutputLayout, outputBlock(recordValue<RFIFOUTPUT>(record))));
    case kReadOutput:
        return readOutput(record);
    case kReadStoredOutput:
        return readStoredOutput(record);
    case kApplyCalibration: {
        const auto calibration = recordValue<CALIBRATION>(record);
        // A calibration outside the description's limits is refused before any hardware is
        // touched.
        if (!calibrationWithinLimits(calibration, m_description))
            return kRefused;
        return applyCalibration(calibration);
    }
    case kStoreCalibration:
        return storeCalibration(record);
    case kReadCalibration:
        return readStoredCalibration(record);
    case kRfBitrate: {
        std::uint32_t rate = 0;
        if (!m_standard->readRfBitrate(rate))
            return kRefused;
        putRecord(record, rate);
        return kDone;
    }
    case kSetLevel: {
        const auto level = recordValue<std::int32_t>(record);
        if (!m_frontEnd.setLevel(level, levels()))
            return kRefused;
        // The level is noted only after the front end accepted it. The noted mode stays the same.
        noteOutput(m_outputMode, level);
        return kDone;
    }
    case kSetFrequency:
        // Hz as an unsigned number, so that the top of the satellite range fits.
        return setFrequency(recordValue<std::uint32_t>(record));
    case kFactoryDefaults:
        return factoryDefaults();
    case kCheckMarker:
        return checkMarker();
    case kResetFlag:
        // 1 only if the last checkMarker found a foreign marker.
        putRecord(record, std::uint32_t(m_settingsReset ? 1 : 0));
        return kDone;
    case kHold: {
        // A null record releases the hold.
        const std::uint32_t hold = record ? recordValue<std::uint32_t>(record) : 0;
        return status(m_frontEnd.hold(hold != 0));
    }
    case kRegisterDump:
        return dumpRegisters(record);
    default:
        // Anything else goes to the source-specific hook, which in the base class answers unknown.
        return extra(command, record);
    }
}

std::int32_t ModulatorSource::applyModulation(const void* record)
{
    // The release is attempted even if apply fails, because &= does not short-circuit. A failed
    // step still makes the result kRefused.
    bool ok = m_frontEnd.hold(true);
    ok &= m_standard->apply(m_codec->toBlock(record));
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t ModulatorSource::readStoredModulation(void* record)
{
    std::int32_t status = 0;
    const auto block = stored(m_codec->layout(), m_codec->factory(), status);
    // With FactoryNotSaved the record is filled but kRefused is returned. With Unreadable the
    // record is left as it was.
    if (block)
        m_codec->toRecord(*block, record);
    return status;
}

std::int32_t ModulatorSource::readStoredOutput(void* record)
{
    std::int32_t status = 0;
    const auto block = stored(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)), status);
    if (block)
        putRecord(record, outputFrom(*block));
    return status;
}

std::int32_t ModulatorSource::readStoredCalibration(void* record)
{
    std::int32_t status = 0;
    const auto block = stored(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)), status);
    if (block)
        putRecord(record, calibrationFrom(*block));
    return status;
}

std::int32_t ModulatorSource::storeCalibration(const void* record)
{
    const auto calibration = recordValue<CALIBRATION>(record);
    // What could not be applied is not kept for the next start either.
    if (!calibrationWithinLimits(calibration, m_description))
        return source::kRefused;
    return status(m_store.Write(kCalibrationLayout, calibrationBlock(calibration)));
}

std::int32_t ModulatorSource::readOutput(void* record)
{
    // Starts from the caller's record, which the front end fills in. Mode and level are then taken
    // from the values last noted, not read back from the hardware.
    RFIFOUTPUT output = recordValue<RFIFOUTPUT>(record);
    if (!m_frontEnd.readOutput(output))
        return source::kRefused;
    output.mode = m_outputMode;
    output.level = m_outputLevel;
    putRecord(record, output);
    return source::kDone;
}

std::int32_t ModulatorSource::factoryDefaults()
{
    // All three groups are written even if an earlier write fails.
    bool ok = m_store.Write(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)));
    ok &= m_store.Write(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)));
    ok &= m_store.Write(m_codec->layout(), m_codec->factory());
    return status(ok);
}

std::int32_t ModulatorSource::checkMarker()
{
    std::uint8_t marker[2] = {};
    std::uint32_t length = sizeof(marker);
    // An unreadable marker is not a foreign one: nothing is rewritten and no reset is reported.
    if (!m_coreAccess.readNonVolatile(kMarkerOffset, marker, &length) || length != sizeof(marker))
        return source::kRefused;
    // Only the code byte decides; the variant byte is not compared.
    if (marker[0] == m_identity.markerCode) {
        m_settingsReset = false;
        return source::kDone;
    }
    // The flag is set before the rewrite, so it stays true even if the write fails.
    m_settingsReset = true;
    const std::uint8_t mine[2] = {m_identity.markerCode, static_cast<std::uint8_t>(m_variant)};
    length = sizeof(mine);
    return status(m_coreAccess.writeNonVolatile(kMarkerOffset, mine, &length) != FALSE);
}

std::int32_t ModulatorSource::dumpRegisters(void* record)
{
    // `values` and `addresses` are caller buffers, filled up to kDumpCapacity entries.
    auto dump = recordValue<REGISTERDUMP>(record);
    if (dump.values == nullptr || dump.addresses == nullptr)
        return source::kRefused;
    const auto skips = m_standard->dumpSkips();
    std::uint16_t count = 0;
    bool ok = true;
    // Stops at kDumpEnd or when the buffers are full, whichever comes first.
    for (std::uint32_t address = 0; address <= kDumpEnd && count < source::kDumpCapacity;) {
        const auto skip = std::find_if(skips.begin(), skips.end(), [address](const RegisterRange& range) {
            return range.first <= address && address <= range.last;
        });
        if (skip != skips.end()) {
            // Jumps past the whole range.
            address = skip->last + 1u;
            continue;
        }
        // The core's registers are words at every fourth address, the front end's at every address.
        const std::uint32_t width = address < kFrontEndStart ? 4 : 1;
        std::uint8_t bytes[4] = {};
        // Only `width` bytes are read. For a one-byte register the upper three bytes stay zero.
        if (!m_coreAccess.readCoreRegisters(static_cast<std::uint16_t>(address), bytes, width)) {
            ok = false;
            // Entries read before the failure stay in place, and count covers only them.
            break;
        }
        // Little-endian: bytes {0x34, 0x12, 0, 0} give 0x1234.
        dump.values[count] = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                             (static_cast<std::uint32_t>(bytes[2]) << 16) |
                             (static_cast<std::uint32_t>(bytes[3]) << 24);
        dump.addresses[count] = static_cast<std::uint16_t>(address);
        ++count;
        address += width;
    }
    // The 16-bit count is written into the record's first two bytes, even after a failed read.
    std::memcpy(record, &count, sizeof(count));
    return status(ok);
}

} // namespace qvapi
