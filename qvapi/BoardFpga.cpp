// FPGA personality of a board: configuration file per mode, loading through the driver, the
// flash path of boards that boot their FPGA from one of two flash images, and the register words
// kept in the EEPROM across restarts.

#include "qvapi/Board.h"
#include "qvapi/ControllerUpdate.h"
#include "qvapi/Device.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/Registers.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <qvusb/DataLocation.h>
#include <qvusb/QvUsbProtocol.h>
#include <system_error>
#include <thread>

using namespace qvapi;

namespace {

// Suffixes are indexed by the mode's value, so their order must follow _FPGAModeEnum. For example,
// a model "X" in mode 0 gets "X_DVB_PLAY.qvxcfg"; only the default mode takes the base model name
// instead of the model name.
constexpr const char* kModeSuffixes[] = {
    "_DVB_PLAY.qvxcfg", "_SMPTE_PLAY.qvxcfg", "_RAW_PLAY.qvxcfg",   "_DVB_REC.qvxcfg", "_SMPTE_REC.qvxcfg",
    "_RAW_REC.qvxcfg",  "_DVB.qvxcfg",        "_DVB_DEFAULT.hwcfg", ".qvxcfg",         "_DVB_CONFIG.qvxcfg",
};
// Derived from the table: ten suffixes give the valid modes 0..9. A suffix added to the table
// widens every mode check.
constexpr int kModeCount = static_cast<int>(std::size(kModeSuffixes));

// DvbSource commands used around a load.
constexpr std::uint32_t kSourceResend = 16;
constexpr std::uint32_t kSourceInitialise = 19;
constexpr std::uint32_t kSourceCheckMarker = 51;
constexpr std::uint32_t kSourceResetFlag = 52;
constexpr std::uint32_t kSourceHold = 53;

constexpr std::uint8_t kBootFromFlash = 1;
// Cleared from the restored record-configuration word after a restore. With 0x600, a saved word of
// 0x0F01 comes back as 0x0901.
constexpr std::uint32_t kSavedRegisterBits = 0x600; // bits 9 and 10 of word 0 are never restored

// Every use of a mode as an index into kModeSuffixes passes through here first, so a negative or
// too large mode never reads past the table.
bool validMode(int mode)
{
    return mode >= 0 && mode < kModeCount;
}

// The device-info name fields need not hold a terminator; strnlen keeps the copy within the field.
std::string nameField(const char (&field)[kDeviceNameLength])
{
    return std::string(field, ::strnlen(field, kDeviceNameLength));
}

// The length rule of the name getters: a name that fits gives its length; one that does not is
// cut so that the buffer ends with its terminator.
void copyName(const std::string& name, char* buffer, std::uint32_t* length)
{
    // With no buffer, no length or a zero capacity, nothing is written and *length is left as it
    // was.
    if (buffer == nullptr || length == nullptr || *length == 0)
        return;
    // Strictly less than the capacity, so the terminator still fits. *length then becomes the
    // name's length without the terminator, unlike GetDeviceLocationString, which counts it.
    if (name.size() < *length) {
        std::memcpy(buffer, name.data(), name.size());
        buffer[name.size()] = '\0';
        *length = static_cast<std::uint32_t>(name.size());
        return;
    }
    // Cut case: "ABCDE" into a capacity of 4 gives "ABC" plus terminator, and *length stays 4, so
    // a caller sees a cut name as length equal to capacity.
    std::memcpy(buffer, name.data(), *length - 1);
    buffer[*length - 1] = '\0';
}

bool hasModulator(const _QVDEVICEINFO& info)
{
    // Any of the three front-end kinds counts. ProgramFPGAFirmware waits the settle time only for
    // such boards.
    return info.satellite != 0 || info.cable != 0 || info.terrestrial != 0;
}

// Boards whose front end is no modulator core keep it out of the start-up sequence.
bool skipsSourceStart(const _QVDEVICEINFO& info)
{
    // ProgramFPGA releases the hold on these boards instead of sending the initialise and resend
    // commands.
    return info.caps4[1] == 2 || info.caps4[2] == 4 || info.caps4[3] == 4 || info.caps4[3] == 5;
}

bool fileExists(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw. A missing, unreadable or non-regular path just reads
    // as absent, and an empty path is absent without a file-system call.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void pause(std::chrono::milliseconds duration)
{
    // A zero or negative duration returns at once, so timings shortened to zero cost no sleep.
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

// Raises the flag for its whole lifetime and lowers it in the destructor. Every return of
// ProgramFPGA, early or not, therefore clears what IsFpgaProgBusy reports.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace

// Library and driver see the same files: one path serves both.
std::string CQVBoard::configurationDirectory()
{
    return qvusb::qvusbDataDirectory();
}

std::string CQVBoard::configurationFileName(const _QVDEVICEINFO& info, _FPGAModeEnum mode)
{
    if (!validMode(mode))
        return {};
    // For example, mode 3 on model "X" gives "X_DVB_REC.qvxcfg"; a mode outside 0..9 gives an
    // empty name, so callers can test for empty.
    return nameField(mode == FPGA_MODE_DEFAULT ? info.baseModelName : info.modelName) + kModeSuffixes[mode];
}

std::vector<std::string> CQVBoard::dataFileNames(const _QVDEVICEINFO& info)
{
    std::vector<std::string> names;
    // Lists each mode's configuration, whether or not this board ever loads it, then the flash
    // images and controller program only where the board has them.
    for (int mode = 0; mode < kModeCount; ++mode)
        names.push_back(configurationFileName(info, static_cast<_FPGAModeEnum>(mode)));
    if (FpgaUpdate::hasImages(info)) {
        for (int image = 0; image < FpgaUpdate::kImageCount; ++image)
            names.push_back(FpgaUpdate::imageFileName(nameField(info.modelName), image));
    }
    if (ControllerUpdate::hasController(info))
        names.push_back(ControllerUpdate::imageFileName(nameField(info.baseModelName)));
    return names;
}

std::string CQVBoard::configurationPath(_FPGAModeEnum mode) const
{
    if (!validMode(mode))
        return {};
    const std::string directory = configurationDirectory();
    return directory + (directory.ends_with('/') ? "" : "/") + configurationFileName(m_info, mode);
}

void CQVBoard::GetFpgaFileName(char* buffer, std::uint32_t* length)
{
    copyName(nameField(m_info.modelName), buffer, length);
}

void CQVBoard::GetFpgaDefaultFileName(char* buffer, std::uint32_t* length)
{
    copyName(nameField(m_info.baseModelName), buffer, length);
}

_FPGAModeEnum CQVBoard::GetCurFPGAMode()
{
    std::lock_guard<std::mutex> lock(m_fpgaMutex);
    return m_fpga.currentMode;
}

std::string CQVBoard::selectFpgaModeLocked(_FPGAModeEnum mode)
{
    // The mode becomes current before anything is loaded. GetCurFPGAMode reports it from here even
    // if the load that follows fails.
    std::string path = configurationPath(mode);
    m_fpga.currentMode = mode;
    m_fpga.askedPath = path;
    return path;
}

BOOL CQVBoard::IsFPGAUpToDate(_FPGAModeEnum mode)
{
    if (!validMode(mode))
        return FALSE;
    std::lock_guard<std::mutex> lock(m_fpgaMutex);
    // Checking is not read-only: it also selects the mode, so a call for another mode changes what
    // GetCurFPGAMode returns.
    const std::string path = selectFpgaModeLocked(mode);
    // The loaded name is the full path last handed to ProgramFPGAFirmware. It matches only when
    // the same file, under the same directory, was taken by the FPGA.
    return !m_fpga.loadedName.empty() && m_fpga.loadedName == path ? TRUE : FALSE;
}

const std::string& CQVBoard::GetFPGAFirmwareName()
{
    std::lock_guard<std::mutex> lock(m_fpgaMutex);
    return m_fpga.loadedName;
}

BOOL CQVBoard::ProgramFPGAFirmware(const char* path)
{
    // A null or empty path fails before any driver call and leaves the loaded name and the device
    // enable unchanged.
    if (path == nullptr || *path == '\0')
        return FALSE;
    const std::string file(path);
    BOOL loaded = FALSE;
    if (CDevice* device = this->device()) {
        std::uint32_t none = 0;
        // The driver takes the path with its terminator.
        loaded = device->IoControl(qvusb::IOCTL_QV_LOAD_FPGA_FILE, file.c_str(),
                                   static_cast<std::uint32_t>(file.size() + 1), nullptr, &none);
    }
    // Without a device, loaded stays FALSE, so the board is disabled.
    SetDeviceEnable(loaded);
    {
        // Only a configuration the FPGA took counts as loaded; a refused one must be tried again.
        std::lock_guard<std::mutex> lock(m_fpgaMutex);
        if (loaded)
            m_fpga.loadedName = file;
        else
            m_fpga.loadedName.clear();
    }
    if (hasModulator(m_info))
        pause(FpgaUpdate::timing().settle);
    return GetDeviceEnable();
}

BOOL CQVBoard::ProgramFPGA(_FPGAModeEnum mode)
{
    if (!validMode(mode)) {
        SetErrorMessage("Unknown FPGA mode.");
        return FALSE;
    }
    BusyScope busy(m_fpgaBusy);
    const _QVDEVICEINFO info = m_info;
    const FpgaTiming timing = FpgaUpdate::timing();

    // Already loaded: the source is not held and the registers are not rewritten. This call also
    // selected `mode` as current.
    if (IsFPGAUpToDate(mode))
        return TRUE;

    // Boards with flash images get the configuration mode loaded only to update the flash; the
    // personality itself is booted from the flash.
    const bool flash = info.caps126[2] == 1 && mode != FPGA_MODE_CONFIG && mode != FPGA_MODE_DEFAULT;
    std::string path;
    if (flash) {
        // Until the flash has booted, the board is in configuration mode.
        std::lock_guard<std::mutex> lock(m_fpgaMutex);
        path = selectFpgaModeLocked(FPGA_MODE_CONFIG);
    } else {
        path = configurationPath(mode);
    }
    // Nothing has been held yet, so a missing file returns without touching the source.
    if (!fileExists(path)) {
        SetErrorMessage(("FPGA file not found: \r\n" + path).c_str());
        return FALSE;
    }

    std::uint32_t hold = 1;
    // The core is held for the whole load. Every failure below releases it again, and success
    // releases it either through initialise or through an explicit release.
    DvbSource(kSourceHold, &hold);

    BOOL result = FALSE;
    // Error text names the file that failed: the configuration file, or in the flash case the
    // image file being programmed.
    std::string failedPath = path;
    if (!flash) {
        result = ProgramFPGAFirmware(path.c_str());
        pause(timing.settle);
    } else {
        FpgaUpdateReset();
        FpgaUpdateSetNum(0);
        failedPath = FpgaUpdateGetProgFilename();
        BOOL imageCurrent = FALSE;
        // The return value is ignored. A check that fails leaves imageCurrent FALSE, which forces
        // the image to be reprogrammed.
        FpgaUpdateCheckVersion(0, &imageCurrent);
        std::uint32_t settingsReset = 0;
        // A nonzero settings-reset flag from the source also forces reprogramming, even when image
        // 0 is current.
        DvbSource(kSourceResetFlag, &settingsReset);
        // Image current and no reset: the configuration is not loaded at all, and the board goes
        // straight to booting from flash.
        result = TRUE;
        if (!imageCurrent || settingsReset != 0) {
            result = ProgramFPGAFirmware(path.c_str());
            pause(timing.settle);
            if (result)
                result = FpgaUpdateProgFileValid() && FpgaUpdateProg() ? TRUE : FALSE;
            if (result) {
                std::uint8_t marker[2] = {};
                DvbSource(kSourceCheckMarker, marker);
            }
        }
        // A flash that failed its update is not booted: what it holds is unknown.
        if (result) {
            std::uint8_t boot = kBootFromFlash;
            std::uint32_t none = 0;
            CDevice* device = this->device();
            // No device counts as a failed boot. The result also sets the device enable just
            // below.
            result = device != nullptr && device->IoControl(qvusb::IOCTL_QV_FPGA_CONTROL, &boot, 1, nullptr, &none)
                         ? TRUE
                         : FALSE;
            SetDeviceEnable(result);
            pause(timing.settle);
            // What the flash booted is the configuration of `mode`.
            std::lock_guard<std::mutex> lock(m_fpgaMutex);
            // The mode is selected even when the boot failed; the cleared name then makes the next
            // IsFPGAUpToDate report FALSE.
            const std::string booted = selectFpgaModeLocked(mode);
            if (result)
                m_fpga.loadedName = booted;
            else
                m_fpga.loadedName.clear();
        }
    }

    if (!result) {
        SetErrorMessage(("Error loading FPGA file:\r\n" + failedPath).c_str());
        hold = 0;
        DvbSource(kSourceHold, &hold);
        return FALSE;
    }

    if (mode == FPGA_MODE_DVB)
        pause(timing.dvbModeExtra);
    // The forced write puts the cached register image into the freshly loaded FPGA before the
    // source is started.
    UpdateRegisters(TRUE);
    if (!skipsSourceStart(info)) {
        // Initialising releases the core.
        DvbSource(kSourceInitialise, nullptr);
        DvbSource(kSourceResend, nullptr);
    } else {
        hold = 0;
        DvbSource(kSourceHold, &hold);
    }
    return TRUE;
}

BOOL CQVBoard::IsUSBFPGAProgrammed()
{
    // Only USB boards are asked; any other bus reports programmed without a driver call.
    if (m_info.bus != kBusUsb)
        return TRUE;
    CDevice* device = this->device();
    std::uint8_t state = 0;
    std::uint32_t length = 1;
    if (device == nullptr || !device->IoControl(qvusb::IOCTL_QV_GET_FPGA_STATE, nullptr, 0, &state, &length) ||
        length < 1)
        return FALSE;
    return (state & qvusb::kFpgaStateConfigured) != 0 ? TRUE : FALSE;
}

BOOL CQVBoard::IsFpgaProgBusy()
{
    return m_fpgaBusy ? TRUE : FALSE;
}

// FALSE when the write failed: words that did not reach the EEPROM are not reported as saved.
BOOL CQVBoard::StoreFpgaRegs()
{
    // Layout written at the saved-register offset: the little-endian valid marker in bytes 0..1,
    // then the whole register record.
    std::array<std::uint8_t, 2 + sizeof(QVREGISTRY)> block{};
    block[0] = static_cast<std::uint8_t>(kEepromSavedRegistersValid & 0xFF);
    block[1] = static_cast<std::uint8_t>(kEepromSavedRegistersValid >> 8);
    {
        CQvRegisters registers(this);
        const QVREGISTRY& record = registers;
        std::memcpy(block.data() + 2, &record, sizeof(QVREGISTRY));
    }
    std::uint32_t length = static_cast<std::uint32_t>(block.size());
    return WritePrivateEEpromData(block.data(), kEepromSavedRegistersOffset, &length, kPrivateEepromGuard);
}

BOOL CQVBoard::ReStoreFpgaRegs(BOOL force)
{
    std::array<std::uint8_t, 2 + sizeof(QVREGISTRY)> saved;
    // Prefilled so that bytes a short read did not fill are not left undefined. Validity still
    // needs the full length and a matching marker.
    saved.fill(0xCC);
    bool valid = false;
    // Forcing skips the EEPROM entirely, so the record gets only the defaults.
    if (!force) {
        std::uint32_t length = static_cast<std::uint32_t>(saved.size());
        if (GetPrivateEEpromData(saved.data(), kEepromSavedRegistersOffset, &length, kPrivateEepromGuard) &&
            length == saved.size())
            valid = static_cast<std::uint16_t>(saved[0] | (saved[1] << 8)) == kEepromSavedRegistersValid;
    }
    CQvRegisters registers(this);
    QVREGISTRY& record = registers;
    // Defaults are written first, so a missing, short or unmarked saved block leaves the defaults
    // in place.
    for (unsigned word = 0; word < kWrittenWordCount; ++word)
        record.words[word] = kRegisterDefaults[word];
    if (valid) {
        QVREGISTRY stored{};
        std::memcpy(&stored, saved.data() + 2, sizeof(QVREGISTRY));
        for (unsigned word = 0; word < kWrittenWordCount; ++word)
            record.words[word] = stored.words[word];
        record.words[kWordRecordConfig] &= ~kSavedRegisterBits;
    }
    // Reports success whether the saved words or the defaults were used.
    return TRUE;
}

int CQVBoard::FpgaUpdateGetNum()
{
    // Every update call below answers neutrally without an updater: 0, FALSE, an empty name, or a
    // failed status.
    return m_fpgaUpdate ? m_fpgaUpdate->getNum() : 0;
}

BOOL CQVBoard::FpgaUpdateCheckVersion(int image, BOOL* upToDate)
{
    return m_fpgaUpdate ? m_fpgaUpdate->checkVersion(image, upToDate) : FALSE;
}

void CQVBoard::FpgaUpdateSetNum(int image)
{
    if (m_fpgaUpdate)
        m_fpgaUpdate->setNum(image);
}

BOOL CQVBoard::FpgaUpdateProgFileValid()
{
    return m_fpgaUpdate ? m_fpgaUpdate->progFileValid() : FALSE;
}

const char* CQVBoard::FpgaUpdateGetProgFilename()
{
    return m_fpgaUpdate ? m_fpgaUpdate->getProgFilename() : "";
}

void CQVBoard::FpgaUpdateReset()
{
    if (m_fpgaUpdate)
        m_fpgaUpdate->Reset();
}

BOOL CQVBoard::FpgaUpdateProg()
{
    return m_fpgaUpdate ? m_fpgaUpdate->prog() : FALSE;
}

void CQVBoard::FpgaUpdateProgBreak()
{
    if (m_fpgaUpdate)
        m_fpgaUpdate->progBreak();
}

int CQVBoard::FpgaUpdateGetProgress()
{
    return m_fpgaUpdate ? m_fpgaUpdate->getProgress() : 0;
}

_EUpdateStat CQVBoard::FpgaUpdateGetStat()
{
    return m_fpgaUpdate ? m_fpgaUpdate->getStat() : UPDATE_STAT_FAILED;
}
