// One emulated board behind the driver's USB back-end interface: descriptors, the loader of a
// release-1 board, the firmware's vendor requests and the FPGA model. The device answers requests,
// moves time and delivers completions; its parts keep the state of one concern each: the FPGA
// register file, the configuration (FpgaConfiguration), the play sink and record source (PlaySink,
// RecordSource), the flash access (FlashTransfer), the EEPROM, the modulator core behind its
// mailbox (ModulatorCore, ModulatorMailbox), the I2C master with its devices (I2cMaster), the
// stand-alone controller's boot loader behind the byte channel (ControllerBootLoader, on the
// types that carry that controller), and the faults a test asks for (FaultPlan, reached through
// faults()).
//
// Time inside the device is virtual and moves only when advance() is called, or with the wall
// clock once startWallClock() runs. Only the stream data follows device time.
//
// Bulk completions are delivered from the emulator's own thread, never from inside a call into
// the back end, because the driver submits and cancels while holding its pipeline locks.
#pragma once

#include "BoundedLog.h"
#include "ControllerBootLoader.h"
#include "Eeprom.h"
#include "FaultPlan.h"
#include "FirmwareLoader.h"
#include "FlashTransfer.h"
#include "FpgaConfiguration.h"
#include "FpgaRegisterFile.h"
#include "I2cMaster.h"
#include "ModulatorCore.h"
#include "ModulatorMailbox.h"
#include "PendingTransfers.h"
#include "PieceRuleChecker.h"
#include "PlaySink.h"
#include "RecordSource.h"

#include "UsbBackend.h"

#include <qvusb/QvUsbProtocol.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvusb::emu {

struct EmulatorConfig {
    std::uint16_t typeCode = 44; // product id: 31, 44, 52, 61, 63 or 70
    std::uint16_t vendorId = qvusb::kQvUsbVendorId;
    std::uint64_t serialNumber = 0;
    std::filesystem::path eepromPath; // empty: the EEPROM lives in memory only
    std::uint8_t firmwareVersion = 23;
    std::uint64_t inputBitrate = 31664240; // bit/s of the generated record input
    bool fullSpeed = false;
    std::size_t playFifoSize = 8u << 20;
    std::size_t recordFifoSize = 8u << 20;
    std::uint16_t pidCapacity = 64;
    // Loader personality. kReleaseLoader: the board powers up running only its USB controller's
    // loader, takes the controller firmware with the firmware-load request (0xA0: code RAM, and
    // the CPU control register that holds and releases the CPU) and, once the held CPU is
    // released with firmware in its RAM, leaves the bus and comes back as the running board
    // (kReleaseFirmware): the re-enumeration handler tells its owner, loaderWrites(), loaderRam()
    // and loaderCpuHeld() show what the loader was given. `loaderFirmware`, when not empty, is
    // what the RAM must start with for the board to come back; otherwise any download does.
    std::uint16_t release = kReleaseFirmware;
    std::vector<std::uint8_t> loaderFirmware;
    // False: the board is seen on the bus but cannot be opened (no permission); the emulator
    // itself behaves the same, the flag is for whoever publishes the board.
    bool openable = true;
    // Control requests the request log keeps (the most recent ones).
    std::size_t requestLogLimit = std::size_t{1} << 16;
    // Where the board's output is written (PlaySink); empty: nowhere.
    std::filesystem::path playOutputPath;
    // The transport-stream file the board's input carries, looped (RecordFileInput); empty: the
    // generated stream (TsGenerator).
    std::filesystem::path recordSourcePath;
};

struct LoggedRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t length = 0;
};

class EmulatedDevice final : public UsbBackend {
public:
    static constexpr unsigned kFpgaPipe = 0;
    static constexpr unsigned kPlayPipe = 1;
    static constexpr unsigned kRecordPipe = 2;
    // Personality after a boot (request 0x3D) from a flash image 0 that was never rewritten: the
    // one the board left the factory with. A rewritten image boots with the same personality as a
    // direct download of its bytes (FpgaConfiguration::personalityOf); a torn one does not boot.
    static constexpr std::uint64_t kFlashImagePersonality = 0xF1A5'0000'0000'0000ull;

    explicit EmulatedDevice(EmulatorConfig config);
    ~EmulatedDevice() override;
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    // UsbBackend
    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override;
    std::uint16_t deviceRelease() const override { return m_release.load(); }
    std::uint8_t ep0MaxPacketSize() const override { return kEp0MaxPacket; }
    std::vector<PipeInfo> pipes() const override;
    UsbResult resetPipe(unsigned pipeIndex) override;
    UsbResult submitBulk(BulkTransfer& transfer) override;
    void cancelBulk(BulkTransfer& transfer) override;

    std::uint16_t vendorId() const { return m_config.vendorId; }
    std::uint16_t productId() const { return qvusb::qvUsbProductIdForType(m_config.typeCode); }
    std::uint64_t serialNumber() const;
    bool openable() const { return m_config.openable; }

    // Called from the emulator's own thread once a release-1 board has started its firmware and
    // come back as release 2 (the owner restarts its driver then). Set it before the release. It
    // runs where completions are delivered, so it must not destroy the device nor wait for the
    // device to go idle (advance, waitIdle); control transfers and a driver restart are fine.
    void setReenumerateHandler(std::function<void()> handler);

    // Moves device time forward and returns once every completion it caused has been delivered.
    void advance(std::chrono::nanoseconds duration);
    void startWallClock();
    void stopWallClock();
    // Returns once no completion is queued or being delivered.
    void waitIdle();

    // Observation.
    std::vector<PieceViolation> protocolViolations() const { return m_checker.violations(); }
    // The most recent control requests, oldest first, at most EmulatorConfig::requestLogLimit;
    // requestsDropped() tells how many older ones were let go.
    std::vector<LoggedRequest> requestLog() const;
    std::uint64_t requestsDropped() const;
    std::uint32_t registerWord(unsigned index);
    bool fpgaConfigured() const;
    std::uint64_t personality() const;
    bool playing() const;
    bool recording() const;
    std::uint64_t playBytesReceived() const;
    std::uint64_t playBytesDrained() const;
    // errno of a failed open or write of the play output file; 0 while it is written.
    int playOutputError() const;
    std::uint64_t recordBytesDelivered() const;
    // Bytes lost because the record FIFO was full.
    std::uint64_t recordBytesLost() const;
    // Why the record source file could not be used; empty when there is none or it is in use.
    const std::string& recordSourceError() const { return m_recordSourceError; }
    std::size_t pendingTransfers(unsigned pipeIndex) const;
    std::vector<std::uint8_t> flashImage(unsigned image) const;
    FlashImageState flashImageState(unsigned image) const;
    std::vector<LoaderWrite> loaderWrites() const;
    std::vector<std::uint8_t> loaderRam() const;
    bool loaderCpuHeld() const;

    // Faults to come; the plan may be changed from any thread at any time.
    FaultPlan& faults() { return m_faults; }
    // Runs `use` on the modulator core with the device's lock held: to set up what the core
    // reports and to see what was written to it. `use` must not call back into the device.
    void withModulatorCore(const std::function<void(ModulatorCore&)>& use);
    // The same for the I2C master and its devices.
    void withI2cMaster(const std::function<void(I2cMaster&)>& use);
    // The same for the stand-alone controller's boot loader (boards of types 61 and 63).
    void withControllerBootLoader(const std::function<void(ControllerBootLoader&)>& use);
    bool hasController() const;
    // Adds to the input's data-error and sync-error counters (words 10 and 11) now.
    void injectInputErrors(std::uint32_t dataErrors, std::uint32_t syncErrors);
    // From now on every call fails with NoDevice; transfers in flight complete with NoDevice and
    // requests in a hold end. Like every other call, a held request must have returned before the
    // device is destroyed.
    void unplug();
    bool unplugged() const;

    static constexpr std::uint8_t kEp0MaxPacket = 64;

private:
    struct Reply {
        UsbResult result = UsbResult::Success;
        std::size_t transferred = 0;
    };
    // Request dispatch; everything ...Locked runs with m_mutex held.
    Reply handleLocked(bool in, std::uint8_t request, std::uint16_t value, std::uint8_t* data, std::uint16_t length);
    Reply boardInfoLocked(std::uint8_t* data, std::uint16_t length);
    Reply writeRegistersLocked(const std::uint8_t* data, std::uint16_t length);
    Reply readRegistersLocked(std::uint8_t* data, std::uint16_t length);
    Reply fpgaConfigStatusLocked(std::uint8_t* data, std::uint16_t length);
    Reply startStreamLocked(bool play, std::uint8_t* data, std::uint16_t length);
    Reply eepromWriteLocked(const std::uint8_t* data, std::uint16_t length);
    Reply eepromReadLocked(std::uint8_t* data, std::uint16_t length);
    Reply scratchLocked(bool in, std::uint16_t value, std::uint8_t* data, std::uint16_t length);
    Reply loaderRequestLocked(bool in, std::uint8_t request, std::uint16_t value, std::uint8_t* data,
                              std::uint16_t length);
    Reply channelLocked(bool in, std::uint8_t request, std::uint8_t* data, std::uint16_t length);
    void unplugLocked();
    void bootFromFlashLocked();
    void resetStreamsLocked();
    void refreshDynamicWordsLocked();
    CaptureSettings captureSettingsLocked() const;

    // Transfers and time.
    void stepLocked(std::chrono::nanoseconds step);
    void servePlayLocked();
    void serveRecordLocked();
    void serveFlashReadLocked();
    void acceptFpgaImageLocked(BulkTransfer& transfer);
    void completeLocked(BulkTransfer& transfer, UsbResult result, std::size_t actual);
    std::uint16_t bulkPacketSize() const { return m_config.fullSpeed ? 64 : 512; }

    void workerLoop();
    void wallClockLoop();

    // What the firmware keeps between requests.
    struct FirmwareState {
        std::uint8_t registerPointer = 0;
        std::uint8_t accessFlags = 0;
        std::size_t eepromPointer = 0;
        bool loopTest = false;
        std::vector<std::uint8_t> loopBuffer; // the EEPROM stand-in during a loop test
        std::vector<std::uint8_t> scratch;
        std::size_t scratchRead = 0;
    };

    const EmulatorConfig m_config;
    std::string m_recordSourceError; // set while m_record is made, so declared before it
    PieceRuleChecker m_checker;
    FaultPlan m_faults;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Eeprom m_eeprom;
    FpgaRegisterFile m_registers;
    FpgaConfiguration m_fpga;
    ModulatorCore m_core;
    ModulatorMailbox m_mailbox;
    I2cMaster m_i2c;
    FlashTransfer m_flash;
    PlaySink m_play;
    RecordSource m_record;
    FirmwareLoader m_loader;
    ControllerBootLoader m_controller;
    bool m_channelOpen = false; // the byte channel passes bytes only while open
    FirmwareState m_firmware;
    std::atomic<std::uint16_t> m_release;
    std::function<void()> m_reenumerateHandler;
    bool m_reenumeratePending = false;
    BoundedLog<LoggedRequest> m_log;
    bool m_unplugged = false;

    // Transfers waiting on each pipe, and completions waiting for the worker thread.
    PendingTransfers m_pending;
    std::deque<BulkTransfer*> m_completions;
    bool m_workerBusy = false;
    bool m_quit = false;
    std::thread m_worker;

    std::mutex m_clockMutex; // one advance at a time, from tests or the wall-clock thread
    std::atomic<bool> m_wallClockRunning{false};
    std::thread m_wallClock;
};

} // namespace qvusb::emu
