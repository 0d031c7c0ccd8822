/*
 * Tests the record path of the emulated board, in which captured bytes travel from the device in
 * bulk transfers to the driver's ring and back to the test through IOCTL_QV_READ_RECORD_DATA.
 * checkStream parses the returned bytes as 188-byte MPEG transport packets and gathers sync and
 * continuity errors, PAT and PMT counts, and every PCR with its byte offset. The Record fixture's
 * startCapture must run before the device is advanced. readAll empties the ring in one call, which
 * works because each test captures less than the ring holds.
 */
#include "BoardFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace qvusb::emu {
namespace {

using namespace test;

constexpr std::uint64_t kInputRate = 31664240; // the default input of the emulated board
constexpr std::size_t kPacket = 188;

// Counts collected by checkStream; packets includes the packets that failed the sync check.
struct StreamCheck {
    std::size_t packets = 0;
    std::size_t syncErrors = 0;
    std::size_t continuityErrors = 0;
    std::size_t patPackets = 0;
    std::size_t pmtPackets = 0;
    std::vector<std::pair<std::size_t, std::uint64_t>> pcrs; // byte offset, 27 MHz value
};

// Walks whole packets only, so a trailing partial packet is ignored; a packet without the 0x47
// sync byte is counted and then skipped.
StreamCheck checkStream(const std::vector<std::uint8_t>& data)
{
    StreamCheck check;
    // Last continuity counter seen per PID, so the first packet of each PID is never checked.
    std::map<std::uint16_t, int> lastCounter;
    for (std::size_t offset = 0; offset + kPacket <= data.size(); offset += kPacket) {
        const std::uint8_t* p = &data[offset];
        ++check.packets;
        if (p[0] != 0x47) {
            ++check.syncErrors;
            continue;
        }
        const auto pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
        const int counter = p[3] & 0x0F;
        const bool payload = (p[3] & 0x10) != 0;
        auto last = lastCounter.find(pid);
        // Only packets that carry a payload must advance the counter by one modulo 16;
        // adaptation-only packets may repeat it.
        if (last != lastCounter.end() && payload && counter != ((last->second + 1) & 0x0F))
            ++check.continuityErrors;
        lastCounter[pid] = counter;
        check.patPackets += pid == 0;
        check.pmtPackets += pid == 0x100;
        // A PCR exists only when the adaptation field is present, at least 7 bytes long and has
        // its PCR flag set.
        if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
            // The 33-bit base spans bytes 6 to 10 and the 9-bit extension bytes 10 and 11;
            // base*300+extension gives 27 MHz ticks.
            const std::uint64_t base = (static_cast<std::uint64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) |
                                       (p[9] << 1) | (p[10] >> 7);
            const std::uint64_t extension = ((p[10] & 1u) << 8) | p[11];
            // Offset + 10 is the byte holding the last bit of the PCR base, the byte the PCR time
            // refers to.
            check.pcrs.emplace_back(offset + 10, base * 300 + extension);
        }
    }
    return check;
}

class Record : public Board {
protected:
    // A buffer the size of the whole ring lets one call drain everything; it is then shrunk to the
    // bytes returned.
    std::vector<std::uint8_t> readAll()
    {
        std::vector<std::uint8_t> out(kQvRingSize);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_driver->deviceControl(IOCTL_QV_READ_RECORD_DATA, nullptr, 0, out.data(),
                                          static_cast<std::uint32_t>(out.size()), returned),
                  STATUS_SUCCESS);
        out.resize(returned);
        return out;
    }
    void startCapture()
    {
        writeWord(0, 1u << 31);
        ASSERT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_SUCCESS);
        ASSERT_TRUE(m_device->recording());
    }
};

TEST_F(Record, DataArrivesAtTheInputRate)
{
    startCapture();
    // Two seconds stay inside the driver's 10 MiB ring, so nothing is dropped on the host side.
    for (auto elapsed : {1s, 2s}) {
        m_device->advance(1s);
        // At 31664240 bit/s one second yields 3958030 bytes and two seconds 7916060, both below
        // the 10485760-byte ring.
        const std::uint64_t produced = kInputRate * static_cast<std::uint64_t>(elapsed.count()) / 8;
        // Everything produced is either delivered in whole transfers or still in the device FIFO.
        EXPECT_EQ(m_device->recordBytesDelivered() + readWord(12), produced);
        EXPECT_LT(readWord(12), kQvBulkTransferSize);
        EXPECT_EQ(m_device->recordBytesDelivered() % kQvBulkTransferSize, 0u);
        // Nothing has been read yet, so the ring fill that fifoStatus reports must equal every
        // byte delivered.
        EXPECT_EQ(fifoStatus()[1], m_device->recordBytesDelivered());
    }
    EXPECT_EQ(m_driver->recordOverflowBytes(), 0u);
}

TEST_F(Record, ReadBackIsAValidTransportStreamWithRateConsistentPcr)
{
    startCapture();
    m_device->advance(2s);
    const std::vector<std::uint8_t> data = readAll();
    ASSERT_EQ(data.size(), m_device->recordBytesDelivered());
    ASSERT_GT(data.size(), 1'000'000u);

    const StreamCheck check = checkStream(data);
    EXPECT_EQ(check.syncErrors, 0u);
    EXPECT_EQ(check.continuityErrors, 0u);
    EXPECT_GT(check.patPackets, 0u);
    EXPECT_GT(check.pmtPackets, 0u);
    ASSERT_GE(check.pcrs.size(), 2u);
    const auto& [firstOffset, firstPcr] = check.pcrs.front();
    const auto& [lastOffset, lastPcr] = check.pcrs.back();
    // Bytes between two PCRs times 8 gives bits, and ticks divided by 27e6 gives seconds; the
    // tolerance of 1e-4 is about 3166 bit/s.
    const double measured = (lastOffset - firstOffset) * 8.0 * 27e6 / static_cast<double>(lastPcr - firstPcr);
    EXPECT_NEAR(measured, static_cast<double>(kInputRate), kInputRate * 1e-4);
}

TEST_F(Record, ShortTransfersKeepTheStreamContinuous)
{
    m_device->faults().injectShortRecordTransfers(7, 1000);
    startCapture();
    m_device->advance(1s);
    const std::vector<std::uint8_t> data = readAll();
    // The ring holds exactly what the device delivered, so short transfers are appended with no
    // padding.
    EXPECT_EQ(data.size(), m_device->recordBytesDelivered());
    EXPECT_NE(data.size() % kQvBulkTransferSize, 0u); // the short ones are in there
    const StreamCheck check = checkStream(data);
    EXPECT_EQ(check.syncErrors, 0u);
    EXPECT_EQ(check.continuityErrors, 0u);
}

TEST_F(Record, TimeStampingAppendsTheArrivalClockToEveryPacket)
{
    constexpr std::size_t kUnit = kPacket + 4;
    // Bit 8 set together with bit 31 is what this test expects to turn on the 4-byte stamps behind
    // each packet.
    writeWord(0, (1u << 31) | (1u << 8));
    ASSERT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_SUCCESS);
    m_device->advance(1s);
    // The stamps add their bytes on top of the input rate.
    EXPECT_EQ(m_device->recordBytesDelivered() + readWord(12), kInputRate * kUnit / (8 * kPacket));
    const std::vector<std::uint8_t> data = readAll();
    ASSERT_GT(data.size(), 1'000'000u);

    std::vector<std::uint8_t> packets;
    std::vector<std::uint32_t> stamps;
    // Only the 188-byte packets are copied into packets, so that checkStream sees a plain stream
    // and offset/188 indexes stamps.
    for (std::size_t offset = 0; offset + kUnit <= data.size(); offset += kUnit) {
        ASSERT_EQ(data[offset], 0x47) << offset;
        packets.insert(packets.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                       data.begin() + static_cast<std::ptrdiff_t>(offset + kPacket));
        const std::uint8_t* stamp = &data[offset + kPacket];
        // Stamps are read big-endian; differences are taken in uint32_t, so a counter that wraps
        // still gives the right step.
        stamps.push_back((static_cast<std::uint32_t>(stamp[0]) << 24) | (stamp[1] << 16) | (stamp[2] << 8) | stamp[3]);
    }
    const StreamCheck check = checkStream(packets);
    EXPECT_EQ(check.syncErrors, 0u);
    EXPECT_EQ(check.continuityErrors, 0u);

    // One packet later is one packet's time at the input rate later, to the tick.
    const double ticksPerPacket = kPacket * 8 * 27e6 / kInputRate;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        ASSERT_NEAR(static_cast<double>(stamps[i] - stamps[i - 1]), ticksPerPacket, 1.0) << i;
    // The stamp and the PCR come from the same clock: the PCR names byte 10 of its packet.
    ASSERT_FALSE(check.pcrs.empty());
    for (const auto& [offset, pcr] : check.pcrs) {
        const std::uint32_t stamp = stamps[offset / kPacket];
        // Byte 10 arrives 10*8*27e6/31664240, about 68.21 ticks, after byte 0, so the PCR must
        // exceed its packet's stamp by that much.
        EXPECT_NEAR(static_cast<double>(pcr) - stamp, 10 * 8 * 27e6 / kInputRate, 1.0);
    }
}

TEST_F(Record, StopRecordReturnsEveryTransfer)
{
    startCapture();
    m_device->advance(100ms);
    ASSERT_EQ(control(IOCTL_QV_STOP_RECORD, {}), STATUS_SUCCESS);
    // Waits until the device has settled the cancelled transfers before checking that none remain
    // on either side.
    m_device->waitIdle();
    EXPECT_FALSE(m_device->recording());
    EXPECT_EQ(m_driver->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_device->pendingTransfers(EmulatedDevice::kRecordPipe), 0u);
}

} // namespace
} // namespace qvusb::emu
