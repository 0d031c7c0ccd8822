// The play side of the FPGA model: the FIFO that bulk OUT transfers fill and the output drains
// at the output bitrate while output runs. Not locked: the device calls it with its own lock held.
//
// Given a file, the sink also writes what the board puts on its output, so that a test or a user
// can check exactly what left the device: the packets drained from the FIFO, in order, and a null
// packet (PID 0x1FFF) in every packet slot the FIFO does not fill, at the same rate:
//   - output running (word 1 bit 31) and the FIFO short of the next packet: underflow;
//   - play on (request 0x2A) but the output not running: before the start and while paused.
// With neither, the output is idle and nothing is written. With 188+16 output (word 1 bit 7) each
// packet is followed by its 16 bytes (zero here), and the FIFO drains 188 of every 204 bytes the
// output bitrate moves. The output stays whole packets: a packet the FIFO could only give in part
// goes out once its rest has arrived, after the null packets of the wait.
//
// With re-mux on (word 1 bit 14, set with bit 6) the board pads the stream to the output bitrate:
// the FIFO gives the stream's packets at the file bitrate (word 2), and the output, at word 3's
// rate, carries each one in the slot where it falls due and a null packet in every other slot.
// A stream packet due while the FIFO lacks it is an underflow; its slot carries a null packet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvusb::emu {

// How the output frames the FIFO's bytes, from the play configuration word (word 1).
struct PlayOutputFormat {
    static constexpr std::uint32_t kPackets204 = 1u << 4;
    static constexpr std::uint32_t kAppend16 = 1u << 7;
    // Of the two re-mux bits, the one the station reads back as the switch's state.
    static constexpr std::uint32_t kRemux = 1u << 14;

    std::size_t packetSize = 188; // bytes of one packet in the FIFO
    std::size_t appended = 0;     // bytes the output adds after each packet
    bool remux = false;           // null packets fill the output up to its bitrate

    static PlayOutputFormat fromPlayControl(std::uint32_t word);
    std::size_t slotSize() const { return packetSize + appended; }
};

class PlaySink {
public:
    // An empty outputPath keeps no copy of the stream: only the FIFO's level is modelled.
    explicit PlaySink(std::size_t fifoSize, std::filesystem::path outputPath = {});
    ~PlaySink();
    PlaySink(const PlaySink&) = delete;
    PlaySink& operator=(const PlaySink&) = delete;

    // Play on (0x2A) and off (0x2B): transfers are taken only while it is on. Off also writes out
    // what the output file still holds in memory.
    void start() { m_playing = true; }
    void stop();
    bool playing() const { return m_playing; }

    // Whole transfers only: false (the device NAKs) until the FIFO has room for all of it.
    bool accept(const std::uint8_t* data, std::size_t length);
    // One step of device time: the output moves at `bitrate` (word 3) and, with re-mux on, the
    // stream at `streamBitrate` (word 2). With the output running the FIFO drains; true when it was
    // short of what the output had to send (underflow).
    bool step(std::chrono::nanoseconds step, std::uint32_t bitrate, std::uint32_t streamBitrate, bool running,
              const PlayOutputFormat& format);

    // FIFO reset strobe: the FIFO is emptied, a packet the output had begun included.
    void emptyFifo();
    // Device reset: stopped, FIFO empty, no partial byte or packet pending.
    void reset();
    // Writes what the output file still holds in memory.
    void flushOutput();

    std::uint64_t level() const { return m_level; }
    std::uint64_t bytesReceived() const { return m_received; }
    std::uint64_t bytesDrained() const { return m_drained; }
    // errno of the first failed open or write of the output file; the file is not written after it.
    int outputError() const { return m_outputError; }

private:
    bool watching() const { return m_outputFd >= 0; }
    // The running output with re-mux on, for `outputBytes` of the FIFO's share of output time.
    bool stepRemux(std::uint64_t outputBytes, std::uint32_t streamBitrate, std::uint32_t bitrate,
                   const PlayOutputFormat& format);
    // Moves `count` bytes from the front of the FIFO copy into the packet being assembled.
    void drainData(std::uint64_t count, const PlayOutputFormat& format);
    void putNullPackets(const PlayOutputFormat& format);
    void putNullSlot(const PlayOutputFormat& format);
    void putSlot(const std::uint8_t* packet, const PlayOutputFormat& format);
    void writeOut(const std::uint8_t* data, std::size_t length);

    const std::size_t m_fifoSize;
    bool m_playing = false;
    std::uint64_t m_level = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_drained = 0;
    std::uint64_t m_drainCarry = 0; // bit-nanoseconds not yet a whole byte
    std::uint64_t m_idleCarry = 0;  // the same while the output does not run
    std::size_t m_carryPacketSize = 188;
    std::size_t m_carryAppended = 0;
    std::size_t m_packetFill = 0; // bytes of the packet at the FIFO's front already drained
    // Re-mux: the stream's share of the slots so far (bit/s × bytes; a packet falls due at the
    // output bitrate × the packet size), the output time spent in the current slot (FIFO bytes),
    // whether it carries a stream packet and the bytes of that packet still to leave the FIFO.
    std::uint64_t m_streamCredit = 0;
    std::size_t m_slotDone = 0;
    bool m_slotCarriesData = false;
    std::size_t m_slotData = 0;

    // Only while watching: the FIFO's bytes, the packet the output assembles, the FIFO bytes' worth
    // of output time that still waits for a null packet, and the bytes not yet written.
    int m_outputFd = -1;
    int m_outputError = 0;
    std::vector<std::uint8_t> m_fifo;
    std::size_t m_fifoRead = 0;
    std::vector<std::uint8_t> m_packet;
    std::uint64_t m_nullCredit = 0;
    std::vector<std::uint8_t> m_pending;
};

} // namespace qvusb::emu
