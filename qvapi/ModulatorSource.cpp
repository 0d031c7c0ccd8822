#include "qvapi/ModulatorSource.h"

#include "qvapi/CalibrationBlock.h"
#include "qvapi/ModulatorInterface.h"
#include "qvapi/OutputBlock.h"

#include <algorithm>
#include <cstring>

CDvbSource::~CDvbSource() = default;

namespace qvapi {

namespace {

constexpr std::uint32_t kDumpEnd = 2303;
constexpr std::uint16_t kFrontEndStart = 512;

template <typename T> T recordValue(const void* record)
{
    T value{};
    std::memcpy(&value, record, sizeof(value));
    return value;
}

template <typename T> void putRecord(void* record, const T& value)
{
    std::memcpy(record, &value, sizeof(value));
}

} // namespace

_DVBSOURCEDESCRIPTION modulatorDescription(const ModulatorIdentity& identity, int variant)
{
    _DVBSOURCEDESCRIPTION d{};
    std::strncpy(d.name, identity.name, sizeof(d.name) - 1);
    d.sourceClass = identity.sourceClass;
    d.rfMinimum = identity.satellite ? 950000000u : 50000000u;
    d.rfMaximum = identity.satellite ? 2150000000u : 1000000000u;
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

ModulatorSource::ModulatorSource(CModulatorInterface& core, int variant, const ModulatorIdentity& identity,
                                 std::unique_ptr<ModulationCodec> codec, const CoreFactory& makeCore)
    : m_coreAccess(core), m_words(core), m_codec(std::move(codec)), m_standard(makeCore(m_words)),
      m_frontEnd(m_words, identity.satellite ? BandKind::Satellite : BandKind::Terrestrial), m_store(core),
      m_variant(variant), m_identity(identity), m_description(modulatorDescription(identity, variant))
{
}

LevelRange ModulatorSource::Levels() const
{
    // The base is the level of index 0: the top of the range.
    return {m_description.levelMaximum, m_description.levelMinimum, m_description.levelMaximum};
}

bool ModulatorSource::OutputAllowed(std::uint8_t mode, std::uint32_t rf) const
{
    if (mode == 0)
        return true; // the band table decides which IF frequencies exist
    return mode == 1 && rf >= m_description.rfMinimum && rf <= m_description.rfMaximum;
}

void ModulatorSource::NoteOutput(std::uint8_t mode, std::int32_t level)
{
    m_outputMode = mode;
    m_outputLevel = std::clamp(level, m_description.levelMinimum, m_description.levelMaximum);
}

std::int32_t ModulatorSource::Extra(std::uint32_t, void*)
{
    return source::kUnknown;
}

std::optional<StartupBlock> ModulatorSource::Stored(const StartupBlockLayout& layout, const StartupBlock& factory,
                                                    std::int32_t& status)
{
    StartupBlock block;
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

std::optional<StartupBlock> ModulatorSource::StoredModulation()
{
    std::int32_t status = 0;
    return Stored(m_codec->Layout(), m_codec->Factory(), status);
}

std::optional<_CALIBRATION> ModulatorSource::StoredCalibration()
{
    std::int32_t status = 0;
    const auto block = Stored(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)), status);
    if (!block)
        return std::nullopt;
    return calibrationFrom(*block);
}

std::optional<_RFIFOUTPUT> ModulatorSource::StoredOutput()
{
    std::int32_t status = 0;
    const auto block = Stored(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)), status);
    if (!block)
        return std::nullopt;
    return outputFrom(*block);
}

bool ModulatorSource::TakesRecord(std::uint32_t command)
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

std::int32_t ModulatorSource::Command(std::uint32_t command, void* record)
{
    using namespace source;
    if (record == nullptr && TakesRecord(command))
        return kRefused;

    switch (command) {
    case kDescription:
        putRecord(record, m_description);
        return kDone;
    case kInitialise:
        return Initialise();
    case kApplyModulation:
        return ApplyModulation(record);
    case kStoreModulation:
        return Status(m_store.Write(m_codec->Layout(), m_codec->ToBlock(record)));
    case kReadStoredModulation:
        return ReadStoredModulation(record);
    case kCoreStatus: {
        std::uint32_t status = 0;
        if (!m_standard->ReadStatus(status))
            return kRefused;
        putRecord(record, status);
        return kDone;
    }
    case kApplyOutput:
        return ApplyOutput(recordValue<_RFIFOUTPUT>(record));
    case kStoreOutput:
        return Status(m_store.Write(kOutputLayout, outputBlock(recordValue<_RFIFOUTPUT>(record))));
    case kReadOutput:
        return ReadOutput(record);
    case kReadStoredOutput:
        return ReadStoredOutput(record);
    case kApplyCalibration: {
        const auto calibration = recordValue<_CALIBRATION>(record);
        if (!calibrationWithinLimits(calibration, m_description))
            return kRefused;
        return ApplyCalibration(calibration);
    }
    case kStoreCalibration:
        return StoreCalibration(record);
    case kReadCalibration:
        return ReadStoredCalibration(record);
    case kRfBitrate: {
        std::uint32_t rate = 0;
        if (!m_standard->ReadRfBitrate(rate))
            return kRefused;
        putRecord(record, rate);
        return kDone;
    }
    case kSetLevel: {
        const auto level = recordValue<std::int32_t>(record);
        if (!m_frontEnd.SetLevel(level, Levels()))
            return kRefused;
        NoteOutput(m_outputMode, level);
        return kDone;
    }
    case kSetFrequency:
        // Hz as an unsigned number, so that the top of the satellite range fits.
        return SetFrequency(recordValue<std::uint32_t>(record));
    case kFactoryDefaults:
        return FactoryDefaults();
    case kCheckMarker:
        return CheckMarker();
    case kResetFlag:
        putRecord(record, std::uint32_t(m_settingsReset ? 1 : 0));
        return kDone;
    case kHold: {
        const std::uint32_t hold = record ? recordValue<std::uint32_t>(record) : 0;
        return Status(m_frontEnd.Hold(hold != 0));
    }
    case kRegisterDump:
        return DumpRegisters(record);
    default:
        return Extra(command, record);
    }
}

std::int32_t ModulatorSource::ApplyModulation(const void* record)
{
    bool ok = m_frontEnd.Hold(true);
    ok &= m_standard->Apply(m_codec->ToBlock(record));
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t ModulatorSource::ReadStoredModulation(void* record)
{
    std::int32_t status = 0;
    const auto block = Stored(m_codec->Layout(), m_codec->Factory(), status);
    if (block)
        m_codec->ToRecord(*block, record);
    return status;
}

std::int32_t ModulatorSource::ReadStoredOutput(void* record)
{
    std::int32_t status = 0;
    const auto block = Stored(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)), status);
    if (block)
        putRecord(record, outputFrom(*block));
    return status;
}

std::int32_t ModulatorSource::ReadStoredCalibration(void* record)
{
    std::int32_t status = 0;
    const auto block = Stored(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)), status);
    if (block)
        putRecord(record, calibrationFrom(*block));
    return status;
}

std::int32_t ModulatorSource::StoreCalibration(const void* record)
{
    const auto calibration = recordValue<_CALIBRATION>(record);
    // What could not be applied is not kept for the next start either.
    if (!calibrationWithinLimits(calibration, m_description))
        return source::kRefused;
    return Status(m_store.Write(kCalibrationLayout, calibrationBlock(calibration)));
}

std::int32_t ModulatorSource::ReadOutput(void* record)
{
    _RFIFOUTPUT output = recordValue<_RFIFOUTPUT>(record);
    if (!m_frontEnd.ReadOutput(output))
        return source::kRefused;
    output.mode = m_outputMode;
    output.level = m_outputLevel;
    putRecord(record, output);
    return source::kDone;
}

std::int32_t ModulatorSource::FactoryDefaults()
{
    bool ok = m_store.Write(kCalibrationLayout, calibrationBlock(factoryCalibration(m_identity.satellite)));
    ok &= m_store.Write(kOutputLayout, outputBlock(factoryOutput(m_identity.satellite)));
    ok &= m_store.Write(m_codec->Layout(), m_codec->Factory());
    return Status(ok);
}

std::int32_t ModulatorSource::CheckMarker()
{
    std::uint8_t marker[2] = {};
    std::uint32_t length = sizeof(marker);
    // An unreadable marker is not a foreign one: nothing is rewritten and no reset is reported.
    if (!m_coreAccess.ReadNonVolatile(kMarkerOffset, marker, &length) || length != sizeof(marker))
        return source::kRefused;
    if (marker[0] == m_identity.markerCode) {
        m_settingsReset = false;
        return source::kDone;
    }
    m_settingsReset = true;
    const std::uint8_t mine[2] = {m_identity.markerCode, static_cast<std::uint8_t>(m_variant)};
    length = sizeof(mine);
    return Status(m_coreAccess.WriteNonVolatile(kMarkerOffset, mine, &length) != FALSE);
}

std::int32_t ModulatorSource::DumpRegisters(void* record)
{
    auto dump = recordValue<_REGISTERDUMP>(record);
    if (dump.values == nullptr || dump.addresses == nullptr)
        return source::kRefused;
    const auto skips = m_standard->DumpSkips();
    std::uint16_t count = 0;
    bool ok = true;
    for (std::uint32_t address = 0; address <= kDumpEnd && count < source::kDumpCapacity;) {
        const auto skip = std::find_if(skips.begin(), skips.end(), [address](const RegisterRange& range) {
            return range.first <= address && address <= range.last;
        });
        if (skip != skips.end()) {
            address = skip->last + 1u;
            continue;
        }
        // The core's registers are words at every fourth address, the front end's at every address.
        const std::uint32_t width = address < kFrontEndStart ? 4 : 1;
        std::uint8_t bytes[4] = {};
        if (!m_coreAccess.ReadCoreRegisters(static_cast<std::uint16_t>(address), bytes, width)) {
            ok = false;
            break;
        }
        dump.values[count] = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                             (static_cast<std::uint32_t>(bytes[2]) << 16) |
                             (static_cast<std::uint32_t>(bytes[3]) << 24);
        dump.addresses[count] = static_cast<std::uint16_t>(address);
        ++count;
        address += width;
    }
    std::memcpy(record, &count, sizeof(count));
    return Status(ok);
}

} // namespace qvapi
