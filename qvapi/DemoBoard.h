#pragma once

// The board the station gets when no device is selected: a CQVBoard without a device channel whose
// streaming operations are a small simulation. Playing drains a simulated FIFO at the configured
// output bitrate, recording produces a repeated null packet at the input bitrate of the register
// record, and every maintenance operation succeeds at once.

#include "qvapi/Board.h"
#include "qvapi/Export.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class CAlpsTDHD1Demo;
class CQvSourceRCDemo;

class QVAPI_API CQVDemoBoard : public CQVBoard {
public:
    // Capacity of the simulated play FIFO.
    static constexpr std::uint32_t kPlayFifoLimit = 0x800000;
    // Rate of play and record when the configuration asks for the fixed maximum.
    static constexpr std::uint32_t kMaximumRate = 270000000;
    static constexpr std::size_t kDemoPacketSize = 204;
    // Register words 7..9 and 15 after construction; words 8 and 9 give 31664240 bit/s.
    static constexpr std::uint32_t kDemoStatus = 0x0040003C;
    static constexpr std::uint32_t kDemoByteCount = 395803;
    static constexpr std::uint32_t kDemoInterval = 2700000;
    static constexpr std::uint32_t kDemoPidTableSize = 64;
    // DvbSource command answered by the board itself.
    static constexpr std::uint32_t kSourceStatusCommand = 33;

    CQVDemoBoard();

    BOOL ResetDevice() override;
    BOOL IsFPGAUpToDate(_FPGAModeEnum mode) override;
    BOOL StartRecording() override;
    BOOL StopRecording() override;
    BOOL GetRecordPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length) override;
    BOOL GetRecordPacketDirect(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length) override;
    BOOL StartPlaying() override;
    BOOL StopPlaying() override;
    BOOL SendPlayPacket(const std::uint8_t* data, std::uint32_t length) override;
    BOOL SendPlayPacketDirect(const std::uint8_t* data, std::uint32_t length) override;
    BOOL DvbSource(std::uint32_t command, void* record) override;
    BOOL IsUsbDeviceHighSpeed() override;
    BOOL GetFifoStatus(std::uint32_t* status, std::uint32_t capacityBytes, std::uint32_t* length) override;
    BOOL ResetPlayFifo() override;
    BOOL GetDeviceEnable() override;
    BOOL IsUSBFPGAProgrammed() override;
    BOOL GetEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length) override;
    BOOL WriteEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length) override;
    BOOL GetPrivateEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                              std::uint16_t guard) override;
    BOOL WritePrivateEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                                std::uint16_t guard) override;
    int FpgaUpdateGetNum() override;
    BOOL FpgaUpdateCheckVersion(int image, BOOL* upToDate) override;
    void FpgaUpdateSetNum(int image) override;
    BOOL FpgaUpdateProgFileValid() override;
    const char* FpgaUpdateGetProgFilename() override;
    void FpgaUpdateReset() override;
    BOOL FpgaUpdateProg() override;
    void FpgaUpdateProgBreak() override;
    int FpgaUpdateGetProgress() override;
    _EUpdateStat FpgaUpdateGetStat() override;
    BOOL SAFirmUpdateCheckVersion(BOOL* upToDate) override;
    BOOL SAFirmUpdateProgFileValid() override;
    const char* SAFirmUpdateGetProgFilename() override;
    BOOL SAFirmUpdateProg() override;
    void SAFirmUpdateProgBreak() override;
    int SAFirmUpdateGetProgress() override;
    _EUpdateStat SAFirmUpdateGetStat() override;
    BOOL Ping() override;
    void QVDemoBoardPoll() override;
    ~CQVDemoBoard() override;

    // Kept for callers built against the full demo interface; they have nothing to simulate.
    virtual BOOL demoOption(std::uint32_t option);
    virtual BOOL demoSetValue(std::uint32_t item, const void* value, std::uint32_t size);
    virtual BOOL demoGetValue(std::uint32_t item, void* value, std::uint32_t size);

    static const _QVDEVICEINFO& demoDeviceInfo();
    static const std::array<std::uint8_t, kDemoPacketSize>& demoPacket();

protected:
    // Millisecond tick the simulation measures elapsed time with.
    virtual std::uint64_t nowMs() const;

private:
    // Called with the record lock held: the level shows as word 13 on the register page.
    void publishPlayLevel();

    // The simulated tuner and modulator that answer DvbSource; called from one thread at a time.
    std::unique_ptr<CAlpsTDHD1Demo> m_tuner;
    std::unique_ptr<CQvSourceRCDemo> m_modulator;

    // Taken after the record lock, as every lock of the board is.
    std::mutex m_simulationMutex;
    std::uint64_t m_rate = 0;
    std::uint32_t m_playLevel = 0;
    std::uint64_t m_playDrained = 0;
    std::uint64_t m_playStartMs = 0;
    bool m_recordStarted = false;
    std::size_t m_recordPacketSize = 188;
    std::size_t m_packetPosition = 0;
    std::uint64_t m_recordDelivered = 0;
    std::uint64_t m_recordStartMs = 0;
};
