// The FPGA's 256-byte register block as the firmware's pointer requests see it: plain storage,
// self-clearing strobes, the PID-table window and the words the device model keeps up to date
// (FIFO levels, input bitrate, error counters). Words are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvusb::emu {

namespace reg {
inline constexpr unsigned kCaptureControl = 0; // bit 31 capture running, bit 15 PID clear, bit 30 FIFO reset
inline constexpr unsigned kPlayControl = 1;    // bit 31 output running, bit 30 FIFO reset
inline constexpr unsigned kFileBitrate = 2;   // the stream's bitrate, which re-mux pads to word 3's
inline constexpr unsigned kOutputBitrate = 3;
inline constexpr unsigned kBurstSize = 4;
inline constexpr unsigned kAudioSelect1 = 5;
inline constexpr unsigned kAudioSelect2 = 6;
inline constexpr unsigned kStatus = 7;
inline constexpr unsigned kInputByteCount = 8;
inline constexpr unsigned kInputInterval = 9;
inline constexpr unsigned kDataErrors = 10;
inline constexpr unsigned kSyncErrors = 11;
inline constexpr unsigned kRecordFifoLevel = 12;
inline constexpr unsigned kPlayFifoLevel = 13;
inline constexpr unsigned kAudioChannels = 14;
inline constexpr unsigned kPidTableInfo = 15;
inline constexpr unsigned kPidWindowAddress = 96;
inline constexpr unsigned kFlashControl = 44;  // address 176
inline constexpr unsigned kFlashLength = 45;   // address 180: image length in bytes
inline constexpr unsigned kFlashStatus = 46;   // address 184
inline constexpr unsigned kFlashProgress = 47; // address 188: bytes of the image written so far

inline constexpr std::uint32_t kRunning = 1u << 31;
inline constexpr std::uint32_t kFifoReset = 1u << 30;
inline constexpr std::uint32_t kPidClear = 1u << 15;
inline constexpr std::uint32_t kPidEntryValid = 1u << 13;
// Word 7's play errors are bits 27..30: 27 sync error, 29 bitrate too high, 28 and 30 underflow.
// The emulated output can only run dry; it raises bit 28 until the play FIFO is reset.
inline constexpr std::uint32_t kStatusPlayUnderflow = 1u << 28;
inline constexpr std::uint32_t kStatusRecordOverflow = 1u << 23;
inline constexpr std::uint32_t kTimeStamping = 1u << 8; // word 0
inline constexpr std::uint32_t kPidFilter = 1u << 9;    // word 0: only the table's PIDs pass
inline constexpr std::uint32_t kPidExclusive = 1u << 10; // word 0, with kPidFilter: the table's PIDs are dropped

inline constexpr std::uint32_t kFlashWriteReset = 1u << 0; // strobe on the rising edge
inline constexpr std::uint32_t kFlashWriteEnable = 1u << 1;
inline constexpr unsigned kFlashWriteImageShift = 2; // two bits
inline constexpr std::uint32_t kFlashReadReset = 1u << 8; // strobe on the rising edge
inline constexpr std::uint32_t kFlashReadEnable = 1u << 9;
inline constexpr unsigned kFlashReadImageShift = 10; // two bits
inline constexpr std::uint32_t kFlashWriteFinished = 1u << 6;
} // namespace reg

// What a completed register write asks of the device model.
struct RegisterStrobes {
    bool resetRecordFifo = false;
    bool resetPlayFifo = false;
    bool resetFlashWrite = false;
    bool resetFlashRead = false;
};

class FpgaRegisterFile {
public:
    static constexpr std::size_t kSize = 256;

    // The register words a board powers up with: words 0..6 hold the defaults the station's
    // register view knows (play configuration with re-mux on, 40 Mbit/s both ways, no bursts),
    // word 7 the status of an input in sync, word 14 the audio channels, word 15 the PID table's
    // capacity; every other word is 0.
    explicit FpgaRegisterFile(std::uint16_t pidCapacity = 64);

    std::uint32_t word(unsigned index) const;
    void setWord(unsigned index, std::uint32_t value);
    void setBits(unsigned index, std::uint32_t bits) { setWord(index, word(index) | bits); }

    // One byte of a pointer write; the address wraps inside the block. FIFO and PID strobes act
    // at once and read back as 0, flash strobes act when they go from 0 to 1; the PID window takes
    // an entry when its last byte is written.
    RegisterStrobes writeByte(std::uint8_t address, std::uint8_t value);
    // One byte of a pointer read; reading the first window byte moves to the next table entry.
    std::uint8_t readByte(std::uint8_t address);

    std::size_t pidCount() const { return m_pids.size(); }
    std::vector<std::uint32_t> pids() const { return m_pids; }

private:
    void refreshPidInfo();

    std::array<std::uint8_t, kSize> m_bytes{};
    const std::uint16_t m_pidCapacity;
    std::vector<std::uint32_t> m_pids;
    std::size_t m_pidCursor = 0;
    std::array<std::uint8_t, 4> m_pidIn{};
    std::uint32_t m_pidOut = 0;
};

} // namespace qvusb::emu
