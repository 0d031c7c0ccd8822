#pragma once

// One opened board: its device channel, the cached image of its FPGA register file, its
// description from the device store, and the stream transfer to and from the driver's rings.
// Callers use the virtual operations only; their order is fixed.

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDevice;
class CDvbSource;
class CI2cBus;
class CIIRFilter;
class CModulatorTerrestrial;
class CQvRegisters;

namespace qvapi {
class ControllerUpdate;
struct ControllerTiming;
class FpgaUpdate;

// The board's copy of private EEPROM offsets 0..219. The checksum at close is written only when
// the copy is known to match the device: every byte was read and no write failed.
struct EepromImage {
    std::array<std::uint8_t, kEepromImageSize> bytes{};
    bool complete = false;
    bool writeFailed = false;
};

// Which FPGA configuration is current, asked for and loaded.
struct FpgaSelection {
    _FPGAModeEnum currentMode = FPGA_MODE_DEFAULT;
    std::string askedPath;
    std::string loadedName;
};
} // namespace qvapi

class QVAPI_API CQVBoard {
public:
    // Opens the device of `params` when both it and `info` are present; otherwise the board has
    // no device (the demo board is built that way).
    CQVBoard(const _SBoardOpenParams* params, const _QVDEVICEINFO* info);
    CQVBoard(const CQVBoard&) = delete;
    CQVBoard& operator=(const CQVBoard&) = delete;

    virtual void GetFriendlyName(char* buffer, std::uint32_t* length);
    virtual void GetFpgaFileName(char* buffer, std::uint32_t* length);
    virtual void GetFpgaDefaultFileName(char* buffer, std::uint32_t* length);
    virtual BOOL GetBoardId(std::uint32_t* id);
    virtual BOOL GetDeviceInfo(_QVDEVICEINFO* info);
    virtual BOOL ResetDevice();
    virtual BOOL ReadPidTable(std::uint32_t** table, std::uint32_t* count);
    virtual BOOL WritePidTable(const std::uint32_t* table, std::uint32_t count);
    virtual BOOL ClearPidTable();
    virtual std::uint32_t GetSyncCount();
    virtual std::uint32_t GetErrorCount();
    virtual void ResetCounters();
    virtual _FPGAModeEnum GetCurFPGAMode();
    virtual BOOL IsFPGAUpToDate(_FPGAModeEnum mode);
    virtual BOOL ProgramFPGA(_FPGAModeEnum mode);
    virtual BOOL ProgramFPGAFirmware(const char* path);
    virtual const std::string& GetFPGAFirmwareName();
    virtual BOOL StartRecording();
    virtual BOOL StopRecording();
    virtual BOOL GetRecordPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length);
    virtual BOOL GetRecordPacketDirect(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length);
    virtual BOOL StartPlaying();
    virtual BOOL StopPlaying();
    virtual BOOL SendPlayPacket(const std::uint8_t* data, std::uint32_t length);
    virtual BOOL SendPlayPacketDirect(const std::uint8_t* data, std::uint32_t length);
    virtual BOOL DvbSource(std::uint32_t command, void* record);
    virtual void GetRegisters();
    virtual void UpdateRegisters(BOOL force);
    virtual void InitBitrateFilter(std::uint32_t intervalMs);
    virtual std::uint32_t GetInputBitrate();
    virtual std::uint32_t GetRawInputBitrate();
    virtual BOOL IsUsbDevice();
    virtual BOOL IsPciDevice();
    virtual BOOL IsUsbDeviceHighSpeed();
    virtual int GetBcdDevice();
    virtual BOOL GetFifoStatus(std::uint32_t* status, std::uint32_t capacityBytes, std::uint32_t* length);
    virtual BOOL ResetPlayFifo();
    virtual BOOL GetDeviceEnable();
    virtual void SetDeviceEnable(BOOL enable);
    virtual _QVVERSIONINFO* GetAPIVersion();
    virtual char* GetAPIFileLocation();
    virtual _QVVERSIONINFO* GetDriverVersion();
    virtual const char* GetLastErrorString();
    virtual BOOL IsUSBFPGAProgrammed();
    virtual BOOL GetEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length);
    virtual BOOL WriteEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length);
    virtual BOOL GetPrivateEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                                      std::uint16_t guard);
    virtual BOOL WritePrivateEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                                        std::uint16_t guard);
    virtual _DeviceTypeEnum GetDeviceType();
    virtual std::int64_t GetSerialNumber();
    virtual BOOL GetDeviceLocation(_QVDEVICELOCATION* location);
    // `length` is the buffer's capacity on entry and the text length plus one on return.
    virtual BOOL GetDeviceLocationString(char* buffer, std::uint32_t* length);
    virtual BOOL StoreFpgaRegs();
    virtual BOOL ReStoreFpgaRegs(BOOL force);
    virtual _DVBSource_Error_ GetDVBSourceError();
    virtual const char* GetDVBSourceErrorString();
    virtual int FpgaUpdateGetNum();
    virtual BOOL FpgaUpdateCheckVersion(int image, BOOL* upToDate);
    virtual void FpgaUpdateSetNum(int image);
    virtual BOOL FpgaUpdateProgFileValid();
    virtual const char* FpgaUpdateGetProgFilename();
    virtual void FpgaUpdateReset();
    virtual BOOL FpgaUpdateProg();
    virtual void FpgaUpdateProgBreak();
    virtual int FpgaUpdateGetProgress();
    virtual _EUpdateStat FpgaUpdateGetStat();
    virtual BOOL SAFirmUpdateCheckVersion(BOOL* upToDate);
    virtual BOOL SAFirmUpdateProgFileValid();
    virtual const char* SAFirmUpdateGetProgFilename();
    virtual BOOL SAFirmUpdateProg();
    virtual void SAFirmUpdateProgBreak();
    virtual int SAFirmUpdateGetProgress();
    virtual _EUpdateStat SAFirmUpdateGetStat();
    virtual BOOL Ping();
    virtual BOOL IsFpgaProgBusy();
    virtual void DeviceAbort();
    virtual void QVDemoBoardPoll();
    virtual int IsPlayActive();
    virtual int IsRecordActive();
    virtual std::uint32_t GetDVBSOurceRfBitrate();
    virtual void SetDefaults();
    virtual ~CQVBoard();

    BOOL SetFpgaRegs(const std::uint8_t* buffer, std::uint8_t address, std::uint8_t count);
    BOOL GetFpgaRegs(std::uint8_t* buffer, std::uint8_t address, std::uint8_t count);
    BOOL SetFpgaRegStartAddr(std::uint8_t address);
    long AddRef();
    // Returns the references left, never below 1: 1 means the caller held the last one.
    long Release();
    void EepromChecksumSet();
    void EepromChecksumValidate();
    static void SetErrorMessage(const char* text);

    // Set by the station for its own use; the library never reads it.
    static void* s_hWnd;

    // File name of the configuration of `mode` for a board of this description (model name, or
    // base model name for the default mode, and the mode's suffix); empty for a mode outside 0..9.
    static std::string configurationFileName(const _QVDEVICEINFO& info, _FPGAModeEnum mode);
    // Every file a board of this description may ask the data directory for: the configuration
    // of each mode, its flash images and its stand-alone controller's program, where it has them.
    static std::vector<std::string> dataFileNames(const _QVDEVICEINFO& info);

    // Length of one millisecond of the modulator core's waits (synthesizer locks, IF stage tuning,
    // mailbox polls). The hardware needs real milliseconds; tests of the programming sequences
    // shorten them.
    void setFrontEndWaitUnit(std::chrono::microseconds unit);
    // Waits of the stand-alone controller update (boot loader answers, the controller's restart).
    void setControllerUpdateTiming(const qvapi::ControllerTiming& timing);

    // The device path this board was opened on ("" for a board without a device).
    const std::string& devicePath() const { return m_path; }
    const _SBoardOpenParams& openParams() const { return m_params; }

protected:
    friend class CQvRegisters;
    friend class qvapi::FpgaUpdate;
    friend class qvapi::ControllerUpdate;

    // Device-info access for derived boards and the board's own parts.
    const _QVDEVICEINFO& info() const { return m_info; }
    CDevice* device() const { return m_device.get(); }
    // Board-wide configuration file directory (QVUSB_DATA_DIR or the install's share/qvusb).
    static std::string configurationDirectory();
    // Path of the configuration file of `mode` for this board; empty for a mode outside 0..9.
    std::string configurationPath(_FPGAModeEnum mode) const;

    QVREGISTRY m_registry{};
    std::timed_mutex m_registryMutex;

private:
    BOOL registerTransfer(bool write, std::uint8_t* buffer, std::uint8_t address, std::uint8_t count);
    // Command 33: the constellation quality worked out from the decoder SNR (command 12).
    std::int32_t reportQuality(void* record);
    // UpdateRegisters for a caller that already holds the record lock.
    void updateRegistersLocked(BOOL force);
    BOOL eepromTransfer(bool write, std::uint8_t* buffer, std::uint16_t address, std::uint32_t* length);
    // Makes `mode` the current FPGA mode and its configuration path the one asked for, which
    // GetCurFPGAMode and a later load go by; returns that path. With m_fpgaMutex held.
    std::string selectFpgaModeLocked(_FPGAModeEnum mode);

    std::unique_ptr<CDevice> m_device;
    QVREGISTRY m_lastImage{};
    bool m_lastImageValid = false;
    std::timed_mutex m_registerAccessMutex;
    std::timed_mutex m_auxMutex;

    std::string m_path;
    _QVDEVICEINFO m_info{};
    _SBoardOpenParams m_params{nullptr, -1};
    std::atomic<bool> m_deviceEnable{false};

    std::uint32_t m_dataErrorBaseline = 0;
    std::uint32_t m_syncErrorBaseline = 0;

    std::mutex m_filterMutex;
    std::unique_ptr<CIIRFilter> m_bitrateFilter;
    std::uint32_t m_filterIntervalMs = 100;

    std::atomic<long> m_refCount{1};

    qvapi::FpgaSelection m_fpga;
    std::mutex m_fpgaMutex;
    std::atomic<bool> m_fpgaBusy{false};
    std::unique_ptr<qvapi::FpgaUpdate> m_fpgaUpdate;
    std::unique_ptr<qvapi::ControllerUpdate> m_controllerUpdate;

    qvapi::EepromImage m_eeprom;
    std::mutex m_eepromMutex;

    // Front end: the I2C buses, the modulator core access and the source behind DvbSource, which
    // uses the core access and so goes before it. The last command-14 record is sent again by
    // command 16.
    std::unique_ptr<CI2cBus> m_i2c;
    std::unique_ptr<CI2cBus> m_i2cExt;
    std::unique_ptr<CModulatorTerrestrial> m_modulator;
    std::unique_ptr<CDvbSource> m_source;
    std::array<std::uint8_t, 48> m_tuningRecord{};
};
