/*
 * Drives one board through its device handle. The FPGA register file is mirrored in m_registry and
 * moved as one block by driver I/O controls, serialised by a timed register-access mutex whose
 * first failure disables the device. The constructor builds the front end, validates the EEPROM
 * and loads the registers, and the destructor stores them and sets the checksum before the device
 * closes. Stream and FIFO calls go straight to the driver. Front-end commands pass through
 * DvbSource, which keeps its result in one process-wide error code, and controller-update calls
 * are handed on to ControllerUpdate.
 */
#include "qvapi/Board.h"

#include "qvapi/ControllerUpdate.h"
#include "qvapi/Device.h"
#include "qvapi/DvbSourceFactory.h"
#include "qvapi/DvbSourceRecords.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/IirFilter.h"
#include "qvapi/ModulatorTerrestrial.h"
#include "qvapi/QVi2c.h"
#include "qvapi/QVi2cExt.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <qvusb/QvUsbProtocol.h>
#include <qvusb/QvUsbSocketProtocol.h>
#include <thread>

void* CQVBoard::s_hWnd = nullptr;

namespace {

// Register transfers and the abort wait this long for the register-access lock.
constexpr std::chrono::milliseconds kRegisterAccessWait{10000};
// The PID-table clear strobe must be seen high by the FPGA before it is taken back.
constexpr std::chrono::milliseconds kPidClearPulse{10};

// Bits of the access-state byte the driver returns after a transfer; the bit checked depends on
// the direction.
constexpr std::uint8_t kAccessWriteFailed = 0x08;
constexpr std::uint8_t kAccessReadFailed = 0x04;

constexpr std::uint32_t kPidClearBit = 1u << 15;
// Bit 28 of the play and record configuration words tells whether that engine runs.
constexpr std::uint32_t kActiveBit = 1u << 28;
// The byte counter holds 29 bits, and the bits above it are masked off before the rate is
// computed.
constexpr std::uint32_t kByteCountMask = 0x1FFFFFFF;
constexpr double kMeasureClockHz = 27000000.0;

constexpr std::uint32_t kDefaultFilterIntervalMs = 100;
constexpr std::uint32_t kMinFilterIntervalMs = 1;
// Beyond this the design frequency of the bitrate filter comes close to half the sample rate and
// the filter would no longer be stable.
constexpr std::uint32_t kMaxFilterIntervalMs = 600;
constexpr double kFilterCutoffHz = 0.5;
constexpr int kFilterSections = 4;
constexpr int kBesselPrototype = 0;

constexpr std::size_t kFileLocationLength = 260;

constexpr std::uint32_t kDvbSourceStartupCommand = 45;
constexpr std::uint32_t kDvbSourceReleaseCommand = 19;

constexpr const char* kDvbSourceErrorTexts[] = {
    "No Errors\n",
    "The DVBSource didn`t fucntion correct",
    "Failed to read data from the tuner\n",
    "Failed to write data to the tuner\n",
    "Writing data to the tuner has timed-out\n",
};

// The library's last error: one text for the whole process, handed out once.
class LastError {
public:
    // Texts longer than 259 characters are cut so that the terminator always fits.
    static constexpr std::size_t kCapacity = 260;

    void set(const char* text)
    {
        std::lock_guard lock(m_mutex);
        // The cut text is taken at 259 characters at most.
        const std::size_t length = strnlen(text, kCapacity - 1);
        std::memcpy(m_text, text, length);
        m_text[length] = '\0';
        // A new text is handed out once, by the next take.
        m_pending = true;
    }

    // Copies the pending text into the calling thread's buffer, so that another thread's new
    // error cannot change it while it is shown.
    const char* take()
    {
        thread_local char copy[kCapacity];
        std::lock_guard lock(m_mutex);
        // Without a set since the last take, the caller gets a null pointer rather than the old
        // text.
        if (!m_pending)
            return nullptr;
        std::memcpy(copy, m_text, kCapacity);
        m_pending = false;
        return copy;
    }

private:
    std::mutex m_mutex;
    char m_text[kCapacity] = {};
    bool m_pending = false;
};

LastError& lastError()
{
    static LastError instance;
    return instance;
}

// Shared by every board of the process, as the front-end commands are.
std::atomic<int> dvbSourceError{DVBSOURCE_NO_ERROR};

std::uint32_t readLe32(const std::uint8_t* bytes)
{
    // Bytes 01 02 03 04 give 0x04030201.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Whole measurements per second: the interval is counted in milliseconds.
double bitrateSampleRate(std::uint32_t intervalMs)
{
    // Integer division: 100 ms gives 10, 300 ms gives 3, and anything from 501 to 1000 ms gives 1.
    const std::uint32_t perSecond = 1000 / intervalMs;
    return static_cast<double>(perSecond);
}

void writeLe32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life

CQVBoard::CQVBoard(const _SBoardOpenParams* params, const _QVDEVICEINFO* info)
{
    // A new board starts the shared front-end error afresh.
    dvbSourceError = DVBSOURCE_NO_ERROR;
    {
        CQvRegisters registers(this);
        registers.Reset();
    }

    if (params && params->path && info) {
        m_path = params->path;
        m_info = *info;
        m_params = *params;
        m_device = std::make_unique<CDevice>();
        m_device->Open(m_path.c_str());
    }

    // A board without a device has nothing to drive; a PCI board needs no FPGA download.
    if (!m_device)
        m_deviceEnable = false;
    else
        m_deviceEnable = IsUsbDevice() ? IsUSBFPGAProgrammed() != FALSE : true;

    m_bitrateFilter = std::make_unique<CIIRFilter>();
    InitBitrateFilter(kDefaultFilterIntervalMs);
    // The front end exists before the EEPROM is validated, so that the defaults a damaged EEPROM
    // calls for reach the modulator's start-up settings too. Nothing here touches the device yet.
    m_i2c = std::make_unique<CQVi2c>(*this);
    m_i2cExt = std::make_unique<CQVi2cExt>(*this);
    m_modulator = std::make_unique<CModulatorTerrestrial>(*this);
    m_source = qvapi::makeDvbSource(m_info, *m_modulator);
    EepromChecksumValidate();
    // Restores the saved register values, forces a write of the whole block and reads it back, so
    // that m_registry and m_lastImage start from what the FPGA holds.
    ReStoreFpgaRegs(FALSE);
    UpdateRegisters(TRUE);
    GetRegisters();

    // After the validation: the marker is written while the board is open, so the checksum at
    // close covers it.
    if (m_source) {
        std::uint8_t marker[2] = {};
        m_source->command(qvapi::source::kCheckMarker, marker);
        DVBSOURCEDESCRIPTION description{};
        m_source->command(qvapi::source::kDescription, &description);
    }
    m_fpgaUpdate = std::make_unique<qvapi::FpgaUpdate>(*this);
    m_controllerUpdate = std::make_unique<qvapi::ControllerUpdate>(*this);
}

CQVBoard::~CQVBoard()
{
    // The registers are saved before the checksum is set, so the checksum covers them.
    StoreFpgaRegs();
    EepromChecksumSet();
    // The front-end and update objects go before the device closes, since they drive the board
    // through it.
    m_source.reset();
    m_modulator.reset();
    m_i2cExt.reset();
    m_i2c.reset();
    m_fpgaUpdate.reset();
    m_controllerUpdate.reset();
    m_bitrateFilter.reset();
    if (m_device)
        m_device->Close();
    m_device.reset();
}

long CQVBoard::AddRef()
{
    return ++m_refCount;
}

long CQVBoard::Release()
{
    // The count never falls below 1 here. With 3 references, Release returns 2; with 1, it returns
    // 1 and changes nothing.
    long current = m_refCount.load();
    for (;;) {
        // The last reference is never given up here: the manager destroys the board instead.
        if (current <= 1)
            return 1;
        // compare_exchange_weak reloads current when another thread changed the count, and the
        // loop checks the floor again.
        if (m_refCount.compare_exchange_weak(current, current - 1))
            return current - 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Last error

void CQVBoard::SetErrorMessage(const char* text)
{
    lastError().set(text ? text : "");
}

const char* CQVBoard::GetLastErrorString()
{
    return lastError().take();
}

// ---------------------------------------------------------------------------------------------
// Identity

void CQVBoard::GetFriendlyName(char* buffer, std::uint32_t* length)
{
    if (buffer == nullptr || length == nullptr || *length == 0)
        return;
    const std::size_t nameLength = strnlen(m_info.displayName, kDeviceNameLength);
    // When the name fits, *length becomes its length. When it does not, *length - 1 characters are
    // copied and *length stays as given: "ABCDEF" with *length 4 gives "ABC" and 4.
    if (nameLength < *length) {
        std::memcpy(buffer, m_info.displayName, nameLength);
        buffer[nameLength] = '\0';
        *length = static_cast<std::uint32_t>(nameLength);
        return;
    }
    std::memcpy(buffer, m_info.displayName, *length - 1);
    buffer[*length - 1] = '\0';
}

BOOL CQVBoard::GetBoardId(std::uint32_t* id)
{
    if (id)
        *id = 0;
    return TRUE;
}

BOOL CQVBoard::GetDeviceInfo(_QVDEVICEINFO* info)
{
    if (info == nullptr)
        return FALSE;
    *info = m_info;
    return TRUE;
}

BOOL CQVBoard::IsUsbDevice()
{
    return m_info.bus == qvapi::kBusUsb ? TRUE : FALSE;
}

BOOL CQVBoard::IsPciDevice()
{
    return m_info.bus == qvapi::kBusPci ? TRUE : FALSE;
}

BOOL CQVBoard::IsUsbDeviceHighSpeed()
{
    // A PCI board always counts as high speed.
    if (IsPciDevice())
        return TRUE;
    std::uint8_t speed = 0;
    std::uint32_t length = sizeof(speed);
    // A failed request or an empty answer counts as full speed.
    if (!m_device || !m_device->IoControl(qvusb::IOCTL_QV_GET_USB_SPEED, nullptr, 0, &speed, &length) || length < 1)
        speed = 0;
    return speed != 0 ? TRUE : FALSE;
}

int CQVBoard::GetBcdDevice()
{
    return m_info.release;
}

_DeviceTypeEnum CQVBoard::GetDeviceType()
{
    return static_cast<_DeviceTypeEnum>(m_info.deviceType);
}

std::int64_t CQVBoard::GetSerialNumber()
{
    return qvapi::serialNumberOf(m_info);
}

// ---------------------------------------------------------------------------------------------
// Versions

_QVVERSIONINFO* CQVBoard::GetAPIVersion()
{
    // The caller receives a new object and owns it.
    auto* version = new _QVVERSIONINFO{};
    for (int i = 0; i < 4; ++i)
        version->version[i] = static_cast<std::uint8_t>(qvapi::kApiVersion[i]);
    return version;
}

char* CQVBoard::GetAPIFileLocation()
{
    auto* location = new char[kFileLocationLength]();
    Dl_info library{};
    // The address of one of this library's own functions leads dladdr to the library's file.
    if (::dladdr(reinterpret_cast<void*>(&CQVBoard::SetErrorMessage), &library) != 0 && library.dli_fname) {
        char resolved[PATH_MAX];
        // When realpath fails, the name dladdr gave is used as it stands; when dladdr fails, the
        // buffer stays an empty string.
        const char* path = ::realpath(library.dli_fname, resolved) ? resolved : library.dli_fname;
        const std::size_t length = strnlen(path, kFileLocationLength - 1);
        std::memcpy(location, path, length);
        location[length] = '\0';
    }
    return location;
}

_QVVERSIONINFO* CQVBoard::GetDriverVersion()
{
    auto* version = new _QVVERSIONINFO{};
    // The first byte is 255 until an answer from the driver replaces the whole record.
    version->version[0] = 255;
    // The driver fills the first four bytes; a failed request leaves the marker.
    _QVVERSIONINFO answer = *version;
    std::uint32_t length = sizeof(answer);
    if (m_device && m_device->IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, &answer, &length))
        *version = answer;
    return version;
}

// ---------------------------------------------------------------------------------------------
// Register access

BOOL CQVBoard::SetFpgaRegStartAddr(std::uint8_t address)
{
    if (!m_device)
        return FALSE;
    std::uint32_t none = 0;
    // Sets where the next register transfer begins.
    return m_device->IoControl(qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, sizeof(address), nullptr, &none);
}

BOOL CQVBoard::SetFpgaRegs(const std::uint8_t* buffer, std::uint8_t address, std::uint8_t count)
{
    // The write path only reads the buffer.
    return registerTransfer(true, const_cast<std::uint8_t*>(buffer), address, count);
}

BOOL CQVBoard::GetFpgaRegs(std::uint8_t* buffer, std::uint8_t address, std::uint8_t count)
{
    return registerTransfer(false, buffer, address, count);
}

BOOL CQVBoard::registerTransfer(bool write, std::uint8_t* buffer, std::uint8_t address, std::uint8_t count)
{
    // A null buffer is accepted only for a transfer of zero bytes.
    if (!m_deviceEnable.load() || !m_device || (buffer == nullptr && count > 0))
        return FALSE;
    std::unique_lock access(m_registerAccessMutex, std::defer_lock);
    // When the lock does not come within 10 s, the transfer fails without disabling the device.
    if (!access.try_lock_for(kRegisterAccessWait))
        return FALSE;

    // Only the failure that finds the device still enabled reports: the first reason stays.
    const auto fail = [this](const char* text) {
        // The first failure disables the device, and every later transfer is refused until
        // SetDeviceEnable turns it on again.
        if (m_deviceEnable.exchange(false) && text)
            SetErrorMessage(text);
        return FALSE;
    };

    if (!SetFpgaRegStartAddr(address))
        return fail(nullptr);

    if (write) {
        std::uint32_t none = 0;
        if (!m_device->IoControl(qvusb::IOCTL_QV_WRITE_FPGA_REGS, buffer, count, nullptr, &none))
            return fail("Error writing FPGA register.");
    } else {
        std::uint32_t length = count;
        // A read that returns fewer bytes than asked counts as failed.
        if (!m_device->IoControl(qvusb::IOCTL_QV_READ_FPGA_REGS, nullptr, 0, buffer, &length) || length != count)
            return fail(nullptr);
    }

    std::uint8_t state = 0;
    std::uint32_t stateLength = sizeof(state);
    // The transfer is checked afterwards through the access state, because the I/O control alone
    // does not show whether the FPGA took it.
    if (!m_device->IoControl(qvusb::IOCTL_QV_GET_FPGA_ACCESS_STATE, nullptr, 0, &state, &stateLength) ||
        stateLength < 1)
        return fail(write ? "Error check writing FPGA register" : "Error check reading FPGA register");
    if (state & (write ? kAccessWriteFailed : kAccessReadFailed))
        return fail(write ? "Error writing FPGA" : "Error reading FPGA");
    return TRUE;
}

void CQVBoard::UpdateRegisters(BOOL force)
{
    CQvRegisters registers(this);
    updateRegistersLocked(force);
}

void CQVBoard::updateRegistersLocked(BOOL force)
{
    // Only the written part of the image is compared, so a change to the status words alone does
    // not trigger a write.
    const bool changed =
        !m_lastImageValid || std::memcmp(m_registry.words, m_lastImage.words, qvapi::kWrittenRegisterBytes) != 0;
    if (!force && !changed)
        return;
    std::uint8_t bytes[qvapi::kWrittenRegisterBytes];
    // Words go to the FPGA little-endian. The size is passed as one byte, so the written image
    // must stay within 255 bytes.
    for (std::size_t i = 0; i < qvapi::kWrittenWordCount; ++i)
        writeLe32(bytes + 4 * i, m_registry.words[i]);
    if (SetFpgaRegs(bytes, 0, static_cast<std::uint8_t>(sizeof(bytes)))) {
        // Only a successful write becomes the image later updates compare against.
        m_lastImage = m_registry;
        m_lastImageValid = true;
    } else {
        // What the FPGA holds is unknown now: the next update writes whatever the record says.
        m_lastImageValid = false;
    }
}

void CQVBoard::GetRegisters()
{
    CQvRegisters registers(this);
    std::uint8_t bytes[qvapi::kRegisterFileBytes];
    if (!GetFpgaRegs(bytes, 0, static_cast<std::uint8_t>(sizeof(bytes))))
        return;
    for (std::size_t i = 0; i < qvapi::kRegisterFileBytes / 4; ++i) {
        const std::uint32_t read = readLe32(bytes + 4 * i);
        // A written word that differs from what was last written or read is an edit waiting for
        // its UpdateRegisters, made by a thread that let the lock go in between: it stays, or a
        // read from another thread (a play's rate control, a status timer) would undo it.
        const bool pending =
            i < qvapi::kWrittenWordCount && m_lastImageValid && m_registry.words[i] != m_lastImage.words[i];
        // Example: a thread set a written word to 5 while the last image held 3. A read of 3
        // leaves the record at 5, and the image becomes 3, so the next update still writes 5.
        if (!pending)
            m_registry.words[i] = read;
        m_lastImage.words[i] = read;
    }
    m_lastImageValid = true;
}

BOOL CQVBoard::ReadPidTable(std::uint32_t** table, std::uint32_t* count)
{
    if (table == nullptr || count == nullptr)
        return FALSE;
    CQvRegisters registers(this);
    // The upper 16 bits of the size word give the entries present, and the lower 16 bits give the
    // capacity used by WritePidTable.
    const std::uint32_t entries = m_registry.words[qvapi::kWordPidTableSize] >> 16;
    // The caller receives the array allocated with new[] together with its count, even when a read
    // failed.
    auto* values = new std::uint32_t[entries]();
    BOOL ok = TRUE;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t bytes[4];
        // Every entry is read from the same window address. A failed read leaves that entry 0 and
        // makes the result FALSE, but the loop goes on.
        if (GetFpgaRegs(bytes, qvapi::kFpgaPidTableWindow, sizeof(bytes)))
            values[i] = readLe32(bytes);
        else
            ok = FALSE;
    }
    *table = values;
    *count = entries;
    return ok;
}

BOOL CQVBoard::WritePidTable(const std::uint32_t* table, std::uint32_t count)
{
    if (table == nullptr && count > 0)
        return FALSE;
    CQvRegisters registers(this);
    const std::uint32_t capacity = m_registry.words[qvapi::kWordPidTableSize] & 0xFFFF;
    // Entries beyond the capacity are dropped, and the result stays TRUE.
    const std::uint32_t entries = std::min(count, capacity);
    BOOL ok = TRUE;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t bytes[4];
        writeLe32(bytes, table[i]);
        if (!SetFpgaRegs(bytes, qvapi::kFpgaPidTableWindow, sizeof(bytes)))
            ok = FALSE;
    }
    return ok;
}

BOOL CQVBoard::ClearPidTable()
{
    CQvRegisters registers(this);
    m_registry.words[qvapi::kWordRecordConfig] |= kPidClearBit;
    // The unforced update writes because the word has just changed. The bit is set, held 10 ms,
    // then cleared with a second write.
    updateRegistersLocked(FALSE);
    std::this_thread::sleep_for(kPidClearPulse);
    m_registry.words[qvapi::kWordRecordConfig] &= ~kPidClearBit;
    updateRegistersLocked(FALSE);
    return TRUE;
}

// The cached words below are read without the record lock: callers commonly hold it while they
// ask, and a word is read whole.

std::uint32_t CQVBoard::GetSyncCount()
{
    // Unsigned subtraction also counts across a wrap: baseline 0xFFFFFFF0 and counter 0x10 give
    // 0x20.
    return m_registry.words[qvapi::kWordSyncErrors] - m_syncErrorBaseline;
}

std::uint32_t CQVBoard::GetErrorCount()
{
    return m_registry.words[qvapi::kWordDataErrors] - m_dataErrorBaseline;
}

void CQVBoard::ResetCounters()
{
    // The baselines come from the cached words, so they are only as new as the last GetRegisters.
    m_dataErrorBaseline = m_registry.words[qvapi::kWordDataErrors];
    m_syncErrorBaseline = m_registry.words[qvapi::kWordSyncErrors];
}

int CQVBoard::IsPlayActive()
{
    return (m_registry.words[qvapi::kWordPlayConfig] & kActiveBit) != 0 ? 1 : 0;
}

int CQVBoard::IsRecordActive()
{
    return (m_registry.words[qvapi::kWordRecordConfig] & kActiveBit) != 0 ? 1 : 0;
}

BOOL CQVBoard::Ping()
{
    CQvRegisters registers(this);
    return registers.CheckDefaults() ? FALSE : TRUE;
}

void CQVBoard::SetDefaults()
{
    // Restores the defaults, forces them into the FPGA and saves them, then sends the start-up and
    // release commands to the front end in that order.
    ReStoreFpgaRegs(TRUE);
    UpdateRegisters(TRUE);
    StoreFpgaRegs();
    DvbSource(kDvbSourceStartupCommand, nullptr);
    DvbSource(kDvbSourceReleaseCommand, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Input bitrate

std::uint32_t CQVBoard::GetRawInputBitrate()
{
    const std::uint32_t status = m_registry.words[qvapi::kWordStatusError];
    const std::uint32_t interval = m_registry.words[qvapi::kWordBitrateInterval];
    // Bits 5 and 6 of the status word say whether a measurement is there. Without one, or with a
    // zero interval, the rate is 0.
    const bool valid = ((status >> 5) & 0x3) != 0;
    if (!valid || interval == 0)
        return 0;
    const double bytes = m_registry.words[qvapi::kWordBitrateByteCount] & kByteCountMask;
    // The interval is counted in ticks of a 27 MHz clock. Example: 1000 bytes over 27000000 ticks
    // (1 s) give 8000 bit/s.
    const double rate = std::round(bytes * 8.0 * kMeasureClockHz / interval);
    // A very short interval gives more than 32 bits can say.
    return rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(rate);
}

void CQVBoard::InitBitrateFilter(std::uint32_t intervalMs)
{
    // An interval outside 1..600 ms leaves the filter and the interval unchanged.
    if (intervalMs < kMinFilterIntervalMs || intervalMs > kMaxFilterIntervalMs)
        return;
    // The rate is measured once per interval, in whole samples per second. Where that puts the
    // design frequency at or above half the rate (intervals beyond 500 ms), the filter would be
    // unstable: the old design stays.
    const double sampleRate = bitrateSampleRate(intervalMs);
    if (CIIRFilter::designFrequency(kFilterCutoffHz, kFilterSections, kBesselPrototype) >= sampleRate / 2.0)
        return;
    std::lock_guard lock(m_filterMutex);
    // The interval is kept so that a restart in GetInputBitrate designs the filter for the same
    // sample rate.
    m_filterIntervalMs = intervalMs;
    if (m_bitrateFilter)
        m_bitrateFilter->Design(sampleRate, kFilterCutoffHz, kFilterSections, kBesselPrototype, false, 0.0);
}

std::uint32_t CQVBoard::GetInputBitrate()
{
    const std::uint32_t raw = GetRawInputBitrate();
    if (raw == 0)
        return 0;
    std::lock_guard lock(m_filterMutex);
    if (!m_bitrateFilter)
        return raw;
    const double rawValue = raw;
    const double output = m_bitrateFilter->Process(rawValue);
    // A jump of the input restarts the filter at the new value instead of creeping towards it.
    if (!std::isfinite(output) || std::fabs(output - rawValue) > output / 2.0)
        m_bitrateFilter->Design(bitrateSampleRate(m_filterIntervalMs), kFilterCutoffHz, kFilterSections,
                                kBesselPrototype, false, rawValue);
    // A non-finite or non-positive output is reported as 0.
    if (!std::isfinite(output) || output <= 0.0)
        return 0;
    const double rounded = std::round(output);
    return rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(rounded);
}

// ---------------------------------------------------------------------------------------------
// Streams

BOOL CQVBoard::ResetDevice()
{
    std::uint32_t none = 0;
    // Unlike the stream calls, the reset and FIFO reset work on a disabled device too.
    return m_device && m_device->IoControl(qvusb::IOCTL_QV_RESET_DEVICE, nullptr, 0, nullptr, &none) ? TRUE : FALSE;
}

namespace {

BOOL simpleRequest(CDevice* device, bool enabled, std::uint32_t code)
{
    // Every stream start and stop is refused while the device is disabled.
    if (!enabled || device == nullptr)
        return FALSE;
    std::uint32_t none = 0;
    return device->IoControl(code, nullptr, 0, nullptr, &none);
}

} // namespace

BOOL CQVBoard::StartRecording()
{
    return simpleRequest(m_device.get(), m_deviceEnable.load(), qvusb::IOCTL_QV_START_RECORD);
}

BOOL CQVBoard::StopRecording()
{
    return simpleRequest(m_device.get(), m_deviceEnable.load(), qvusb::IOCTL_QV_STOP_RECORD);
}

BOOL CQVBoard::StartPlaying()
{
    return simpleRequest(m_device.get(), m_deviceEnable.load(), qvusb::IOCTL_QV_START_PLAY);
}

BOOL CQVBoard::StopPlaying()
{
    return simpleRequest(m_device.get(), m_deviceEnable.load(), qvusb::IOCTL_QV_STOP_PLAY);
}

BOOL CQVBoard::GetRecordPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length)
{
    if (length == nullptr)
        return FALSE;
    *length = 0;
    if (!m_deviceEnable.load() || !m_device || (buffer == nullptr && capacity > 0))
        return FALSE;
    // One reply carries at most this much; the rest stays in the ring for the next call.
    std::uint32_t delivered = std::min(capacity, qvusb::kFrameMaxStreamLength);
    if (!m_device->IoControl(qvusb::IOCTL_QV_READ_RECORD_DATA, nullptr, 0, buffer, &delivered))
        return FALSE;
    *length = delivered;
    return TRUE;
}

BOOL CQVBoard::GetRecordPacketDirect(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length)
{
    if (length == nullptr)
        return FALSE;
    *length = 0;
    if (!m_deviceEnable.load() || !m_device || (buffer == nullptr && capacity > 0))
        return FALSE;
    std::uint32_t delivered = std::min(capacity, qvusb::kFrameMaxStreamLength);
    if (!m_device->IoControl(qvusb::IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT, nullptr, 0, buffer, &delivered))
        return FALSE;
    *length = delivered;
    return TRUE;
}

BOOL CQVBoard::SendPlayPacket(const std::uint8_t* data, std::uint32_t length)
{
    if (!m_deviceEnable.load() || !m_device || (data == nullptr && length > 0))
        return FALSE;
    std::uint32_t none = 0;
    return m_device->IoControl(qvusb::IOCTL_QV_WRITE_PLAY_DATA, data, length, nullptr, &none);
}

BOOL CQVBoard::SendPlayPacketDirect(const std::uint8_t* data, std::uint32_t length)
{
    // An empty block counts as sent without a call to the driver.
    if (length == 0)
        return TRUE;
    if (!m_deviceEnable.load()) {
        // The play engine retries on FALSE, so the block is reported as taken; the text tells
        // the station why nothing plays.
        SetErrorMessage("device disabled");
        return TRUE;
    }
    if (!m_device || data == nullptr)
        return FALSE;
    // The driver only reads the data buffer of this code.
    std::uint32_t dataLength = length;
    return m_device->IoControl(qvusb::IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, nullptr, 0, const_cast<std::uint8_t*>(data),
                               &dataLength);
}

BOOL CQVBoard::GetFifoStatus(std::uint32_t* status, std::uint32_t capacityBytes, std::uint32_t* length)
{
    if (!m_deviceEnable.load() || !m_device || status == nullptr || length == nullptr)
        return FALSE;
    *length = capacityBytes;
    std::uint8_t bytes[sizeof(qvusb::QvFifoStatus)];
    std::uint32_t returned = sizeof(bytes);
    // A buffer smaller than the FIFO status record is refused before the driver is asked.
    if (capacityBytes < sizeof(bytes) ||
        !m_device->IoControl(qvusb::IOCTL_QV_GET_FIFO_STATUS, nullptr, 0, bytes, &returned)) {
        *length = 0;
        return FALSE;
    }
    // The little-endian bytes become host words, as many whole words as were returned.
    for (std::size_t i = 0; i < returned / 4; ++i)
        status[i] = readLe32(bytes + 4 * i);
    *length = returned;
    return TRUE;
}

BOOL CQVBoard::ResetPlayFifo()
{
    std::uint32_t none = 0;
    return m_device && m_device->IoControl(qvusb::IOCTL_QV_RESET_PLAY_FIFO, nullptr, 0, nullptr, &none) ? TRUE : FALSE;
}

BOOL CQVBoard::GetDeviceEnable()
{
    return m_deviceEnable.load() ? TRUE : FALSE;
}

void CQVBoard::SetDeviceEnable(BOOL enable)
{
    m_deviceEnable = enable != FALSE;
}

void CQVBoard::DeviceAbort()
{
    std::unique_lock access(m_registerAccessMutex, std::defer_lock);
    // Taking the lock waits out a register transfer in progress, so it cannot run on after the
    // device is disabled. If the lock does not come within 10 s, the device stays enabled.
    if (access.try_lock_for(kRegisterAccessWait))
        m_deviceEnable = false;
}

void CQVBoard::QVDemoBoardPoll()
{
}

// ---------------------------------------------------------------------------------------------
// Front-end source

void CQVBoard::setFrontEndWaitUnit(std::chrono::microseconds unit)
{
    if (m_modulator)
        m_modulator->setWaitUnit(unit);
}

std::int32_t CQVBoard::reportQuality(void* record)
{
    using namespace qvapi::source;
    if (record == nullptr)
        return kRefused;
    std::uint32_t snr = 0;
    if (!DvbSource(kDecoderSnr, &snr))
        return kRefused;
    // The decoder reports tenths of a dB in 16 bits.
    const double decibels = static_cast<std::int16_t>(snr & 0xFFFF) / 10.0;
    CONSTELLATIONQUALITY quality{};
    quality.valid = 1;
    quality.snr = decibels;
    quality.evm = 100.0 / std::pow(10.0, decibels / 20.0);
    std::memcpy(record, &quality, sizeof(quality));
    return kDone;
}

BOOL CQVBoard::DvbSource(std::uint32_t command, void* record)
{
    using namespace qvapi::source;
    if (!m_source)
        return FALSE;
    // The error starts afresh for each command and is set during it by the front end or below.
    dvbSourceError = DVBSOURCE_NO_ERROR;
    std::int32_t status = kDone;
    if (command == kResendTuning) {
        // The saved tuning is sent again from a copy, so the source never writes into the saved
        // record.
        std::array<std::uint8_t, 48> tuning = m_tuningRecord;
        status = m_source->command(kSetTuning, tuning.data());
    } else if (command == kConstellationQuality) {
        status = reportQuality(record);
    } else {
        status = m_source->command(command, record);
    }
    if (command == kSetTuning && record != nullptr)
        std::memcpy(m_tuningRecord.data(), record, m_tuningRecord.size());

    // An error set during the command takes precedence, then an error pending from the I2C layer,
    // then the command's status.
    if (dvbSourceError.load() != DVBSOURCE_NO_ERROR)
        return FALSE;
    const _DVBSource_Error_ pending = m_i2c ? m_i2c->takePendingError() : DVBSOURCE_NO_ERROR;
    if (pending != DVBSOURCE_NO_ERROR) {
        dvbSourceError = pending;
        return FALSE;
    }
    // A refused or unknown command is a failure the operator must be told of, not "No Errors".
    if (status != kDone) {
        dvbSourceError = DVBSOURCE_FAILED;
        return FALSE;
    }
    return TRUE;
}

_DVBSource_Error_ CQVBoard::GetDVBSourceError()
{
    return static_cast<_DVBSource_Error_>(dvbSourceError.load());
}

const char* CQVBoard::GetDVBSourceErrorString()
{
    const int error = dvbSourceError.load();
    const int count = static_cast<int>(std::size(kDvbSourceErrorTexts));
    // A code outside the table shows the DVBSOURCE_FAILED text.
    return kDvbSourceErrorTexts[error >= 0 && error < count ? error : DVBSOURCE_FAILED];
}

std::uint32_t CQVBoard::GetDVBSOurceRfBitrate()
{
    std::uint32_t rate = 0;
    // A command that is not done counts as rate 0.
    if (!m_source || m_source->command(qvapi::source::kRfBitrate, &rate) != qvapi::source::kDone)
        return 0;
    return rate;
}

// ---------------------------------------------------------------------------------------------
// Stand-alone controller update

BOOL CQVBoard::SAFirmUpdateCheckVersion(BOOL* upToDate)
{
    // These calls only pass through; m_controllerUpdate is created in the constructor and lives
    // until the destructor.
    return m_controllerUpdate->checkVersion(upToDate);
}

BOOL CQVBoard::SAFirmUpdateProgFileValid()
{
    return m_controllerUpdate->progFileValid();
}

const char* CQVBoard::SAFirmUpdateGetProgFilename()
{
    return m_controllerUpdate->progFilename();
}

BOOL CQVBoard::SAFirmUpdateProg()
{
    return m_controllerUpdate->program();
}

void CQVBoard::SAFirmUpdateProgBreak()
{
    m_controllerUpdate->progBreak();
}

int CQVBoard::SAFirmUpdateGetProgress()
{
    return m_controllerUpdate->progress();
}

_EUpdateStat CQVBoard::SAFirmUpdateGetStat()
{
    return m_controllerUpdate->state();
}

void CQVBoard::setControllerUpdateTiming(const qvapi::ControllerTiming& timing)
{
    m_controllerUpdate->setTiming(timing);
}
