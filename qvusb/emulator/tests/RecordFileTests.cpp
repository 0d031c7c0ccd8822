// The record input fed from a file: the board delivers the file's packets, looped, at the input
// rate, through its PID filter and with its time stamps, so that a recording can be compared with
// what was sent.
#include "BoardFixture.h"
#include "RecordFileInput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace qvusb::emu {
namespace {

using namespace test;

// Word 0 bits: 31 runs capture, 8 adds a 4-byte time stamp after each packet, and 9 turns on the
// PID table. Bit 10 makes the table list the PIDs to drop rather than the ones to keep.
constexpr std::uint32_t kCapture = 1u << 31;
constexpr std::uint32_t kStamping = 1u << 8;
constexpr std::uint32_t kPidFilter = 1u << 9;
constexpr std::uint32_t kExclusive = 1u << 10;

// Packets of `size` bytes on a few PIDs in turn, each numbered in its payload so that a packet
// out of place shows.
std::vector<std::uint8_t> makeStream(std::size_t size, std::size_t packets)
{
    // The five PIDs come in turn, so packet i has PID pids[i % 5], and PID 0x0101 is every fifth
    // packet from index 2.
    static const std::uint16_t pids[] = {0x0000, 0x0100, 0x0101, 0x0102, 0x1FFF};
    std::vector<std::uint8_t> data(size * packets);
    for (std::size_t i = 0; i < packets; ++i) {
        std::uint8_t* p = &data[i * size];
        const std::uint16_t pid = pids[i % std::size(pids)];
        p[0] = 0x47;
        p[1] = static_cast<std::uint8_t>(pid >> 8);
        p[2] = static_cast<std::uint8_t>(pid);
        // Byte 3 is 0x10 plus the low four bits of i. The payload bytes i*7+j (mod 256) differ
        // between neighbouring packets, so a packet out of place shows.
        p[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0F));
        for (std::size_t j = 4; j < size; ++j)
            p[j] = static_cast<std::uint8_t>(i * 7 + j);
    }
    return data;
}

std::uint16_t pidOf(const std::uint8_t* packet)
{
    // Takes the 13-bit PID: the low five bits of byte 1 followed by all of byte 2.
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

class RecordFile : public Board {
protected:
    // Left empty so that each case can start the board with its own file through startWith.
    void SetUp() override {}
    void TearDown() override
    {
        Board::TearDown();
        std::filesystem::remove(m_path);
    }
    // Starts the board with `bytes` as its input file.
    void startWith(const std::vector<std::uint8_t>& bytes, std::uint64_t inputRate = 40'000'000)
    {
        // The file is written before start(). The board reads recordSourcePath when started, and
        // recordSourceError must then be empty.
        m_path = scratchFile("record-source.ts");
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
        EmulatorConfig config;
        config.recordSourcePath = m_path;
        config.inputBitrate = inputRate;
        start(config);
        ASSERT_EQ(m_device->recordSourceError(), "");
    }
    void capture(std::uint32_t word0, const std::vector<std::uint16_t>& pids = {})
    {
        // Clearing the table first keeps PIDs from earlier captures out. Each write of a PID's two
        // bytes to register 96 adds one entry.
        writeWord(0, 1u << 15); // PID table clear
        for (const std::uint16_t pid : pids)
            ASSERT_EQ(writeRegisters(96, bytesOf(pid)), STATUS_SUCCESS);
        writeWord(0, word0 | kCapture);
        ASSERT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_SUCCESS);
    }
    std::vector<std::uint8_t> readAll()
    {
        // Makes one read of up to the driver's ring size, and the buffer is cut to the count
        // returned.
        std::vector<std::uint8_t> out(kQvRingSize);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_driver->deviceControl(IOCTL_QV_READ_RECORD_DATA, nullptr, 0, out.data(),
                                          static_cast<std::uint32_t>(out.size()), returned),
                  STATUS_SUCCESS);
        out.resize(returned);
        return out;
    }

    std::filesystem::path m_path;
};

TEST_F(RecordFile, DeliversTheFilesPacketsLoopedFromTheFirstSync)
{
    struct Case {
        std::size_t packetSize;
        std::size_t leadingBytes; // not part of any packet
        std::size_t trailingBytes; // a packet cut off at the end
        std::uint32_t statusSize;  // word 7 bits 0..1
    };
    // Leading bytes are skipped up to the first sync and the cut-off packet at the end is dropped,
    // so every pass carries exactly the 1000 whole packets. Word 7 bits 0..1 read 0 for 188-byte
    // and 1 for 204-byte packets.
    for (const Case c : {Case{188, 0, 0, 0}, Case{188, 33, 100, 0}, Case{204, 0, 0, 1}, Case{204, 5, 203, 1}}) {
        SCOPED_TRACE(c.packetSize);
        const std::vector<std::uint8_t> packets = makeStream(c.packetSize, 1000);
        std::vector<std::uint8_t> file(c.leadingBytes, 0x11);
        file.insert(file.end(), packets.begin(), packets.end());
        file.insert(file.end(), packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(c.trailingBytes));
        startWith(file);
        capture(0);
        m_device->advance(1s);
        const std::vector<std::uint8_t> data = readAll();
        // Everything the device delivered came back in this one read.
        ASSERT_EQ(data.size(), m_device->recordBytesDelivered());
        ASSERT_GT(data.size(), 3 * packets.size()); // the file went round more than three times
        // Each packets.size() bytes of the recording must be one pass starting from the first
        // packet; the last pass may be cut short.
        for (std::size_t offset = 0; offset < data.size(); offset += packets.size()) {
            const std::size_t length = std::min(packets.size(), data.size() - offset);
            ASSERT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                   data.begin() + static_cast<std::ptrdiff_t>(offset + length), packets.begin()))
                << "pass starting at " << offset;
        }
        EXPECT_EQ(readWord(7) & 3u, c.statusSize);
        EXPECT_EQ(m_device->recordBytesLost(), 0u);
        TearDown();
    }
}

TEST_F(RecordFile, PidTableSelectsOrDropsPackets)
{
    struct Case {
        const char* name;
        std::uint32_t word0;
        std::vector<std::uint16_t> table;
        std::set<std::uint16_t> passing;
    };
    const std::vector<Case> cases = {
        {"filter off", 0, {0x0100}, {0x0000, 0x0100, 0x0101, 0x0102, 0x1FFF}},
        {"selected only", kPidFilter, {0x0100, 0x0102}, {0x0100, 0x0102}},
        {"exclusive", kPidFilter | kExclusive, {0x0100, 0x0102}, {0x0000, 0x0101, 0x1FFF}},
        {"empty table", kPidFilter, {}, {}},
    };
    // 60 passes of 500 packets (5,640,000 bytes) outrun one second at 40 Mbit/s, so expected never
    // runs out.
    const std::vector<std::uint8_t> file = makeStream(188, 500);
    std::vector<std::uint8_t> expected;
    for (std::size_t pass = 0; pass < 60; ++pass)
        expected.insert(expected.end(), file.begin(), file.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(file);
        capture(c.word0, c.table);
        m_device->advance(1s);
        // Whatever is not delivered yet sits in the FIFO: all of it is what the filter let through.
        std::vector<std::uint8_t> data = readAll();
        std::vector<std::uint8_t> kept;
        for (std::size_t offset = 0; offset < expected.size(); offset += 188)
            if (c.passing.count(pidOf(&expected[offset])))
                kept.insert(kept.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset),
                            expected.begin() + static_cast<std::ptrdiff_t>(offset + 188));
        // 5,000,000 bytes in the second hold 26,595 whole packets. The passing ones among them
        // must be either read or still waiting in the record FIFO (word 12), with one more packet
        // allowed for the packet under way.
        const std::uint64_t arrived = 40'000'000 / 8 / 188; // whole packets in the second
        std::uint64_t expectedBytes = 0;
        for (std::uint64_t i = 0; i < arrived; ++i)
            expectedBytes += c.passing.count(pidOf(&expected[i * 188])) ? 188 : 0;
        EXPECT_GE(data.size() + readWord(12), expectedBytes);
        EXPECT_LE(data.size() + readWord(12), expectedBytes + 188);
        ASSERT_LE(data.size(), kept.size());
        // What was read must be the filtered stream from its start, in order.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), kept.begin()));
        TearDown();
    }
}

TEST_F(RecordFile, TimeStampsFollowTheInputClockAcrossDroppedPackets)
{
    constexpr std::uint64_t kRate = 40'000'000;
    const std::vector<std::uint8_t> file = makeStream(188, 500);
    startWith(file, kRate);
    // Only PID 0x0101 passes: every fifth packet of the input.
    capture(kStamping | kPidFilter, {0x0101});
    m_device->advance(1s);
    const std::vector<std::uint8_t> data = readAll();
    ASSERT_GT(data.size(), 100u * 192);
    // At 40 Mbit/s a 188-byte packet takes 1504 bits, which is 1015.2 ticks of the 27 MHz stamp
    // clock.
    const double ticksPerPacket = 188 * 8 * 27e6 / kRate;
    std::uint32_t previous = 0;
    // Each record is 192 bytes: the packet, then a big-endian 32-bit stamp.
    for (std::size_t offset = 0; offset + 192 <= data.size(); offset += 192) {
        ASSERT_EQ(data[offset], 0x47) << offset;
        ASSERT_EQ(pidOf(&data[offset]), 0x0101) << offset;
        const std::uint8_t* s = &data[offset + 188];
        const std::uint32_t stamp = (static_cast<std::uint32_t>(s[0]) << 24) | (s[1] << 16) | (s[2] << 8) | s[3];
        // The packet is the (5k+2)-th of the input: its stamp is the time its first byte arrived.
        const std::size_t index = offset / 192 * 5 + 2;
        // Record k holds input packet 5k+2, so record 0 is stamped about 2030.4 and record 1 about
        // 7106.4. The four dropped packets between them still advance the clock, giving a gap of
        // 5076 ticks.
        ASSERT_NEAR(static_cast<double>(stamp), index * ticksPerPacket, 1.0) << offset;
        if (offset > 0)
            ASSERT_NEAR(static_cast<double>(stamp - previous), 5 * ticksPerPacket, 1.0) << offset;
        previous = stamp;
    }
}

TEST_F(RecordFile, AFileThatCannotServeIsRefusedWithItsReason)
{
    const auto missing = scratchFile("missing.ts");
    const auto noStream = scratchFile("no-stream.ts");
    // 10,000 bytes with no sync byte, so no transport stream can be found.
    std::ofstream(noStream, std::ios::binary) << std::string(10000, 'x');
    for (const auto& [path, words] : {std::pair{missing, "cannot open"}, std::pair{noStream, "no transport stream"}}) {
        std::string error;
        // open returns nullptr and names both the reason and the path in the error.
        EXPECT_EQ(RecordFileInput::open(path, error), nullptr);
        EXPECT_NE(error.find(words), std::string::npos) << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EmulatorConfig config;
        config.recordSourcePath = path;
        // A device built with the same file still constructs, and reports the very same error
        // text.
        EmulatedDevice device(config);
        EXPECT_EQ(device.recordSourceError(), error);
    }
    // Only the file this test wrote is removed; the missing one was never created.
    std::filesystem::remove(noStream);
}

} // namespace
} // namespace qvusb::emu
