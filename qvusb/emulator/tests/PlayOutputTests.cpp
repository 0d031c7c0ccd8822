// The play output written to a file: what left the device, packet slot by packet slot, at the
// output bitrate.

#include "BoardFixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

namespace qvusb::emu {
namespace {

using namespace test;

constexpr std::uint32_t kRunning = 1u << 31;
constexpr std::uint32_t kFifoReset = 1u << 30;
constexpr std::uint32_t kPackets204 = 1u << 4;
constexpr std::uint32_t kAppend16 = 1u << 7;
constexpr std::uint32_t kRemux = (1u << 6) | (1u << 14);

using Bytes = std::vector<std::uint8_t>;

Bytes dataPacket(int index, std::size_t size = 188)
{
    Bytes p(size, static_cast<std::uint8_t>(index));
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<std::uint8_t>(0x10 | (index & 0x0F));
    return p;
}

Bytes nullPacket(std::size_t size = 188)
{
    Bytes p(size, 0);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
    return p;
}

Bytes packets(int first, int count, std::size_t size = 188)
{
    Bytes out;
    for (int i = first; i < first + count; ++i) {
        const Bytes p = dataPacket(i, size);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void append(Bytes& out, const Bytes& part, int times = 1)
{
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), part.begin(), part.end());
}

Bytes readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayOutput : public Board {
protected:
    void SetUp() override
    {
        m_path = scratchFile("play-output.ts");
        EmulatorConfig config;
        config.playOutputPath = m_path;
        start(config);
    }
    void TearDown() override
    {
        Board::TearDown();
        std::filesystem::remove(m_path);
    }

    // Bulk transfers carry whole 512-byte pieces: the driver keeps a shorter rest in its ring.
    void play(const Bytes& bytes)
    {
        ASSERT_EQ(bytes.size() % 512, 0u);
        ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, bytes), STATUS_SUCCESS);
        m_device->waitIdle();
    }
    Bytes output()
    {
        EXPECT_EQ(control(IOCTL_QV_STOP_PLAY, {}), STATUS_SUCCESS);
        EXPECT_EQ(m_device->playOutputError(), 0);
        return readAll(m_path);
    }

    std::filesystem::path m_path;
};

// One 188-byte slot per millisecond: null packets while the play is on and the output waits, the
// FIFO's packets once it runs, null packets again when they are used up (underflow) and while
// paused. Before the play is on and after it is off nothing is written.
TEST_F(PlayOutput, PacketsAndNullPacketsAtTheOutputBitrate)
{
    writeWord(3, 188 * 8 * 1000);
    m_device->advance(7ms);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    play(packets(0, 128)); // 47 × 512 bytes
    m_device->advance(5ms);
    writeWord(1, kRunning);
    m_device->advance(100ms);
    EXPECT_EQ(readWord(7) & (1u << 28), 0u);
    m_device->advance(40ms);
    EXPECT_NE(readWord(7) & (1u << 28), 0u); // 28 packets were left for 40 slots
    writeWord(1, 0);
    m_device->advance(3ms);

    Bytes expected;
    append(expected, nullPacket(), 5);
    append(expected, packets(0, 128));
    append(expected, nullPacket(), 12 + 3);
    const Bytes written = output();
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);

    m_device->advance(50ms);
    EXPECT_EQ(readAll(m_path).size(), expected.size());
}

// The FIFO runs dry in the middle of a packet: the output sends null packets until the rest has
// come, then the whole packet. A FIFO reset drops the packet the output had begun.
TEST_F(PlayOutput, OnlyWholePacketsLeaveTheDevice)
{
    writeWord(3, 188 * 8 * 1000);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    writeWord(1, kRunning);
    const Bytes stream = packets(0, 128);
    play(Bytes(stream.begin(), stream.begin() + 512)); // packets 0, 1 and 136 bytes of 2
    m_device->advance(10ms);
    play(Bytes(stream.begin() + 512, stream.begin() + 1024)); // the rest of 2, 3, 4 and 84 bytes of 5
    m_device->advance(10ms);
    writeWord(1, kRunning | kFifoReset); // 5 is dropped
    const Bytes after = packets(100, 8);
    play(Bytes(after.begin(), after.begin() + 1024)); // 100..104 and 84 bytes of 105
    m_device->advance(10ms);

    // 1880 bytes of output time per 10 ms; what the FIFO could not give becomes null packets.
    Bytes expected;
    append(expected, packets(0, 2));
    append(expected, nullPacket(), 7);
    append(expected, packets(2, 3));
    append(expected, nullPacket(), 7);
    append(expected, packets(100, 5));
    append(expected, nullPacket(), 5);
    EXPECT_TRUE(output() == expected);
}

// 204-byte packets, and 188-byte packets with 16 bytes added on the output: word 3 counts the
// output's bytes, so one slot per millisecond is 204 × 8000 bit/s in both.
TEST_F(PlayOutput, PacketSizesOfTheOutput)
{
    struct Case {
        const char* name;
        std::uint32_t configuration;
        std::size_t packetSize;
        std::size_t appended;
    };
    const Case cases[] = {{"204", kPackets204, 204, 0}, {"188+16", kAppend16, 188, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        writeWord(3, 204 * 8 * 1000);
        writeWord(1, c.configuration);
        ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
        const Bytes stream = packets(0, 128, c.packetSize);
        play(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 512 * 512)));
        m_device->advance(2ms);
        writeWord(1, c.configuration | kRunning);
        m_device->advance(20ms);

        Bytes expected;
        const Bytes appended(c.appended, 0);
        for (int i = 0; i < 2; ++i) {
            append(expected, nullPacket(c.packetSize));
            append(expected, appended);
        }
        for (int i = 0; i < 20; ++i) {
            append(expected, dataPacket(i, c.packetSize));
            append(expected, appended);
        }
        EXPECT_TRUE(output() == expected);
        EXPECT_EQ(readWord(13), stream.size() / 512 * 512 - 20 * c.packetSize);
        TearDown();
    }
}

// Re-mux pads the stream to the output bitrate: the FIFO gives the stream's packets at the file
// bitrate (word 2), the output carries them at word 3 with null packets in the slots between. At
// 5 Mbit/s in 40 Mbit/s out one slot in eight is the stream's, seven are null packets; without
// re-mux the FIFO drains at word 3. 20 ms at 40 Mbit/s are 531 whole 188-byte slots.
TEST_F(PlayOutput, RemuxPadsTheStreamWithNullPacketsToTheOutputBitrate)
{
    struct Case {
        const char* name;
        std::uint32_t configuration;
        std::uint32_t fileBitrate;
        int nullsPerPacket;  // null packets before each of the stream's
        std::size_t drained; // bytes the FIFO gave, the packet of the slot under way included
    };
    // 20 ms at 40 Mbit/s: 531 slots and 172 bytes of the next one, which is the stream's at 10
    // and 40 Mbit/s in; without re-mux the FIFO gives word 3's 100000 bytes.
    const Case cases[] = {
        {"5 in 40", kRemux, 5'000'000, 7, 66 * 188},
        {"10 in 40", kRemux, 10'000'000, 3, 132 * 188 + 172},
        {"40 in 40", kRemux, 40'000'000, 0, 100000},
        {"off: 5 drains at 40", 0, 5'000'000, 0, 100000},
    };
    constexpr int kSlots = 531;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        writeWord(2, c.fileBitrate);
        writeWord(3, 40'000'000);
        writeWord(1, c.configuration);
        ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
        const Bytes stream = packets(0, 1024); // 376 × 512 bytes
        play(stream);
        writeWord(1, c.configuration | kRunning);
        m_device->advance(20ms);
        EXPECT_EQ(readWord(7) & (1u << 28), 0u);

        Bytes expected;
        int played = 0;
        for (int slot = 0; slot < kSlots; ++slot) {
            if ((slot + 1) % (c.nullsPerPacket + 1) == 0)
                append(expected, dataPacket(played++));
            else
                append(expected, nullPacket());
        }
        EXPECT_EQ(readWord(13), stream.size() - c.drained);
        const Bytes written = output();
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        TearDown();
    }
}

// With re-mux on, a FIFO that runs dry leaves the stream's slots to null packets and raises the
// underflow flag; the stream goes on at its rate once data comes, without a burst to catch up.
TEST_F(PlayOutput, RemuxUnderflowWaitsForDataAtTheFileBitrate)
{
    writeWord(2, 10'000'000);
    writeWord(3, 40'000'000);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    const Bytes first = packets(0, 128);
    play(Bytes(first.begin(), first.begin() + 512)); // packets 0, 1 and 136 bytes of 2
    writeWord(1, kRemux | kRunning);
    m_device->advance(10ms); // 265.96 slots, a stream packet due in every fourth
    EXPECT_NE(readWord(7) & (1u << 28), 0u);
    play(Bytes(first.begin() + 512, first.begin() + 1024)); // the rest of 2, then 3, 4 and part of 5
    m_device->advance(10ms);

    // 20 ms are 531 whole slots. The stream is due in every fourth slot (3 and 7 carry packets 0
    // and 1); packet 2 stays due, in null slots, until its rest has come, goes out in the first
    // slot that begins after that (266), and the stream keeps its pace from there.
    const std::map<int, int> carried = {{3, 0}, {7, 1}, {266, 2}, {269, 3}, {273, 4}};
    Bytes expected;
    for (int slot = 0; slot < 531; ++slot) {
        const auto found = carried.find(slot);
        append(expected, found != carried.end() ? dataPacket(found->second) : nullPacket());
    }
    EXPECT_TRUE(output() == expected);
}

} // namespace
} // namespace qvusb::emu
