/*
 * Drives the emulated board's two flash images the way the driver does and checks what the device
 * keeps, reports and boots. Flash::writeImage pulses the write reset in control word 44, sets the
 * length word, selects the image (shifted left by 2) with enable, and only then starts play and
 * streams the image in whole zero-padded bulk transfers. readImage sets the length, starts record,
 * pulses the read reset, selects the image (shifted left by 10) with enable, and takes the whole
 * record ring in one read. Both helpers leave the image selected with enable cleared. The tests
 * check the progress and status words and the device's image contents and state (Factory, Written,
 * Torn). They also cover booting through FPGA control, injected faults, and images kept in files
 * beside the EEPROM path across a restart.
 */
#include "BoardFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>

namespace qvusb::emu {
namespace {

using namespace test;

// The word numbers map to byte addresses four apart, e.g. 44 × 4 = 176, which are the addresses in
// these notes.
constexpr unsigned kControlWord = 44; // address 176
constexpr unsigned kLengthWord = 45;  // 180
constexpr unsigned kStatusWord = 46;  // 184
constexpr unsigned kProgressWord = 47; // 188
constexpr std::uint32_t kWriteReset = 1u << 0;
constexpr std::uint32_t kWriteEnable = 1u << 1;
constexpr std::uint32_t kReadReset = 1u << 8;
constexpr std::uint32_t kReadEnable = 1u << 9;
// This bit belongs to the status word, not the control word; the control bits use 0–1 for writing
// and 8–9 for reading, and the image select goes at bit 2 or bit 10.
constexpr std::uint32_t kWriteFinished = 1u << 6;

// The pattern depends on the seed, so two images written with different seeds differ; the i >> 8
// term changes the pattern from one 256-byte block to the next.
std::vector<std::uint8_t> imageBytes(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) ^ (i >> 8));
    return bytes;
}

// Rounds up to whole bulk transfers: with 64 KiB transfers, 1000 becomes 65536, 65536 stays 65536,
// and 3 × 65536 + 17 becomes 262144.
std::size_t wholeTransfers(std::size_t length)
{
    return (length + kQvBulkTransferSize - 1) / kQvBulkTransferSize * kQvBulkTransferSize;
}

// Writes and reads flash images through the driver exactly as the device library's update does:
// the image goes out on the play path in zero-padded 64 KiB chunks and comes back on the record path.
class Flash : public FpgaDownload {
protected:
    // length is separate from bytes.size() so a test can announce a length that the sent data
    // exceeds. The reset is set and then cleared, so later writes of the control word do not reset
    // again. Enable is raised before play starts and cleared after play stops, keeping the select.
    void writeImage(unsigned image, const std::vector<std::uint8_t>& bytes, std::uint32_t length)
    {
        writeWord(kControlWord, kWriteReset);
        writeWord(kControlWord, 0);
        writeWord(kLengthWord, length);
        const std::uint32_t select = image << 2;
        writeWord(kControlWord, select);
        writeWord(kControlWord, select | kWriteEnable);
        ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
        for (std::size_t offset = 0; offset < bytes.size(); offset += kQvBulkTransferSize) {
            // The last chunk is zero-filled up to a full transfer; the device keeps only the
            // announced length, as the round-trip test checks.
            std::vector<std::uint8_t> chunk(kQvBulkTransferSize, 0);
            const std::size_t count = std::min<std::size_t>(kQvBulkTransferSize, bytes.size() - offset);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, chunk.begin());
            ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, chunk), STATUS_SUCCESS);
            // Waiting after each chunk lets the device consume it before the next chunk is queued
            // and before any word is read afterwards.
            m_device->waitIdle();
        }
        ASSERT_EQ(control(IOCTL_QV_STOP_PLAY, {}), STATUS_SUCCESS);
        writeWord(kControlWord, select);
    }
    void writeImage(unsigned image, const std::vector<std::uint8_t>& bytes)
    {
        writeImage(image, bytes, static_cast<std::uint32_t>(bytes.size()));
    }

    // Everything the record path delivers for one read-back of `image` with length `length`.
    std::vector<std::uint8_t> readImage(unsigned image, std::uint32_t length)
    {
        writeWord(kLengthWord, length);
        EXPECT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_SUCCESS);
        const std::uint32_t select = image << 10;
        // The read reset is set alone and then replaced by the select, so it acts once per read;
        // this restarts every read-back at byte 0.
        writeWord(kControlWord, kReadReset);
        writeWord(kControlWord, select);
        writeWord(kControlWord, select | kReadEnable);
        m_device->waitIdle();
        std::vector<std::uint8_t> out(kQvRingSize);
        std::uint32_t returned = 0;
        // deviceControl is called directly to learn the returned count; one ring-sized read takes
        // everything the record path delivered, and out is trimmed to it.
        EXPECT_EQ(m_driver->deviceControl(IOCTL_QV_READ_RECORD_DATA, nullptr, 0, out.data(),
                                          static_cast<std::uint32_t>(out.size()), returned),
                  STATUS_SUCCESS);
        out.resize(returned);
        EXPECT_EQ(control(IOCTL_QV_STOP_RECORD, {}), STATUS_SUCCESS);
        writeWord(kControlWord, select);
        return out;
    }
};

struct ImageCase {
    unsigned image;
    std::size_t size;
};

// Parameter names come out as, for example, image0_1000_bytes.
std::string imageCaseName(const ::testing::TestParamInfo<ImageCase>& param)
{
    return "image" + std::to_string(param.param.image) + "_" + std::to_string(param.param.size) + "_bytes";
}

class FlashRoundTrip : public Flash, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(FlashRoundTrip, WrittenImageIsStoredReportedFinishedAndReadBackPadded)
{
    const auto [image, size] = GetParam();
    const auto other = imageBytes(3000, 99);
    // The other image is written first so the test can show that writing this one leaves it
    // intact.
    writeImage(1 - image, other);
    const auto bytes = imageBytes(size, static_cast<std::uint8_t>(image + 1));
    writeImage(image, bytes);

    // Progress counts the bytes stored, the announced size, not the padded bytes sent.
    EXPECT_EQ(readWord(kProgressWord), size);
    EXPECT_NE(readWord(kStatusWord) & kWriteFinished, 0u);
    EXPECT_EQ(m_device->flashImage(image), bytes); // the zero padding of the last chunk is not part of it
    EXPECT_EQ(m_device->flashImageState(image), FlashImageState::Written);
    EXPECT_EQ(m_device->flashImage(1 - image), other);
    EXPECT_EQ(m_device->playBytesReceived(), 0u); // nothing reached the play FIFO

    const auto back = readImage(image, static_cast<std::uint32_t>(size));
    // The read-back stops with the transfer that holds the last byte, zero-padded.
    ASSERT_EQ(back.size(), wholeTransfers(size));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(size), back.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // Reads from flash bypass the record FIFO, just as writes bypassed the play FIFO.
    EXPECT_EQ(m_device->recordBytesDelivered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashRoundTrip,
                         ::testing::Values(ImageCase{0, 1000}, ImageCase{1, kQvBulkTransferSize},
                                           ImageCase{0, 3 * kQvBulkTransferSize + 17}, ImageCase{1, 200'002}),
                         imageCaseName);

TEST_F(Flash, WriteResetStartsOverAndReadResetRereads)
{
    const auto first = imageBytes(100'000, 1);
    writeImage(0, first);
    ASSERT_NE(readWord(kStatusWord) & kWriteFinished, 0u);
    // The reset strobe alone clears both the progress count and the finished bit.
    writeWord(kControlWord, kWriteReset);
    EXPECT_EQ(readWord(kProgressWord), 0u);
    EXPECT_EQ(readWord(kStatusWord) & kWriteFinished, 0u);
    // Writing the control word again with the strobe still set resets nothing more.
    writeWord(kControlWord, 0);

    const auto second = imageBytes(70'000, 2);
    writeImage(0, second);
    EXPECT_EQ(m_device->flashImage(0), second);
    const auto once = readImage(0, 70'000);
    // The read reset in each readImage restarts the read-back, so two reads return the same bytes.
    const auto twice = readImage(0, 70'000);
    EXPECT_EQ(once, twice);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), once.begin()));
}

TEST_F(Flash, PipesMoveNothingUntilPlayAndRecordAreStarted)
{
    struct CountingSink : BulkCompletionSink {
        void onBulkComplete(BulkTransfer&) override { ++completions; }
        std::atomic<int> completions{0};
    } sink;
    writeWord(kLengthWord, 512);
    // Length 512 and both enables are set with the select bits at zero, which is image 0.
    writeWord(kControlWord, kWriteEnable | kReadEnable);
    std::vector<std::uint8_t> out(512, 0x55);
    std::vector<std::uint8_t> in(512);
    // These transfers go to the device directly, without the driver, so only the vendor play and
    // record requests below can release them.
    BulkTransfer write{EmulatedDevice::kPlayPipe, out.data(), out.size(), 0, UsbResult::Success, &sink};
    BulkTransfer read{EmulatedDevice::kRecordPipe, in.data(), in.size(), 0, UsbResult::Success, &sink};
    ASSERT_EQ(m_device->submitBulk(write), UsbResult::Success);
    ASSERT_EQ(m_device->submitBulk(read), UsbResult::Success);
    m_device->waitIdle();
    EXPECT_EQ(sink.completions, 0);
    EXPECT_EQ(readWord(kProgressWord), 0u);

    std::uint8_t answer = 0;
    // Play on lets the queued write complete and finish the image; record on then returns the same
    // 512 bytes from image 0.
    ASSERT_EQ(m_device->controlTransfer(kVendorRequestIn, kVendorPlayOn, 0, 0, &answer, 1, 100ms).result,
              UsbResult::Success);
    m_device->waitIdle();
    EXPECT_EQ(sink.completions, 1);
    EXPECT_NE(readWord(kStatusWord) & kWriteFinished, 0u);
    ASSERT_EQ(m_device->controlTransfer(kVendorRequestIn, kVendorRecordOn, 0, 0, &answer, 1, 100ms).result,
              UsbResult::Success);
    m_device->waitIdle();
    EXPECT_EQ(sink.completions, 2);
    EXPECT_EQ(in, out);
}

TEST_F(Flash, StalledWriteNeverFinishesAndItsTornImageDoesNotBoot)
{
    const auto bytes = imageBytes(150'000, 3);
    writeImage(0, bytes);
    // FPGA control with {1} boots the board from flash (image 0), which succeeds here because the
    // first image was written whole.
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    ASSERT_TRUE(configuredPerDriver());

    // With the write stalled, every byte still arrives, but the image is never finished and is
    // left Torn, so booting it no longer configures the FPGA.
    m_device->faults().stallFlashWrite(true);
    writeImage(0, imageBytes(150'000, 4));
    EXPECT_EQ(readWord(kProgressWord), 150'000u); // every byte arrived
    EXPECT_EQ(readWord(kStatusWord) & kWriteFinished, 0u);
    EXPECT_EQ(m_device->flashImageState(0), FlashImageState::Torn);
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    EXPECT_FALSE(configuredPerDriver());
}

TEST_F(Flash, ImagesThatCannotBeStoredNeverFinish)
{
    // Image numbers 2 and 3 have no flash behind them; an image longer than the flash stops short.
    writeImage(2, imageBytes(5000, 5));
    // No flash stands behind image 2: progress stays at 0 and nothing finishes.
    EXPECT_EQ(readWord(kProgressWord), 0u);
    EXPECT_EQ(readWord(kStatusWord) & kWriteFinished, 0u);

    const std::uint32_t tooLong = FlashImages::kImageCapacity + 1;
    // One more chunk than the capacity is sent so there are enough bytes for the announced length;
    // storing stops at the capacity and the image is Torn.
    writeImage(1, imageBytes(FlashImages::kImageCapacity + kQvBulkTransferSize, 6), tooLong);
    EXPECT_EQ(readWord(kProgressWord), FlashImages::kImageCapacity);
    EXPECT_EQ(readWord(kStatusWord) & kWriteFinished, 0u);
    EXPECT_EQ(m_device->flashImageState(1), FlashImageState::Torn);
}

TEST_F(Flash, CorruptedReadBackDiffersInOneByteOnly)
{
    const auto bytes = imageBytes(80'000, 7);
    writeImage(1, bytes);
    // The fault changes only byte 70001 of what the read-back delivers, not the stored image;
    // nullopt turns it off again.
    m_device->faults().corruptFlashReadback(70'001);
    auto back = readImage(1, 80'000);
    // This drops the zero padding of the last transfer before comparing.
    back.resize(bytes.size());
    ASSERT_NE(back, bytes);
    std::size_t differences = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        differences += back[i] != bytes[i];
    EXPECT_EQ(differences, 1u);
    EXPECT_NE(back[70'001], bytes[70'001]);
    EXPECT_EQ(m_device->flashImage(1), bytes); // the flash itself is intact

    m_device->faults().corruptFlashReadback(std::nullopt);
    back = readImage(1, 80'000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
}

TEST_F(Flash, BootingARewrittenImageGivesThePersonalityOfADirectLoadOfTheSameBytes)
{
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    // Before any write, image 0 is the factory image.
    EXPECT_EQ(m_device->personality(), EmulatedDevice::kFlashImagePersonality); // factory image

    const auto bytes = imageBytes(123'457, 8);
    ASSERT_NE(download(bytes), 0);
    const std::uint64_t direct = m_device->personality();
    // A different direct load follows, so the final match can only come from booting the rewritten
    // flash image.
    ASSERT_NE(download(imageBytes(1000, 9)), 0);
    writeImage(0, bytes);
    writeImage(1, imageBytes(1000, 9)); // image 1 is not what boots
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    EXPECT_TRUE(configuredPerDriver());
    EXPECT_EQ(m_device->personality(), direct);
}

class FlashStorage : public Flash {
protected:
    void SetUp() override
    {
        m_path = scratchFile("flash-eeprom.bin");
        restart();
    }
    void TearDown() override
    {
        Board::TearDown();
        for (const char* suffix : {"", ".flash0", ".flash1"})
            std::filesystem::remove(m_path.string() + suffix);
    }
    void restart()
    {
        EmulatorConfig config;
        config.eepromPath = m_path;
        start(config);
    }

    std::filesystem::path m_path;
};

TEST_F(FlashStorage, ImagesAndTheirStateSurviveAPowerCycle)
{
    const auto zero = imageBytes(100'000, 10);
    writeImage(0, zero);
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    const std::uint64_t booted = m_device->personality();
    // Image 1 is written under the stall fault so that a Torn state is also stored.
    m_device->faults().stallFlashWrite(true);
    writeImage(1, imageBytes(40'000, 11));

    restart();
    EXPECT_EQ(m_device->flashImage(0), zero);
    EXPECT_EQ(m_device->flashImageState(0), FlashImageState::Written);
    EXPECT_EQ(m_device->flashImageState(1), FlashImageState::Torn);
    // After the restart the FPGA is unconfigured until it is booted again, which gives the same
    // personality as before.
    EXPECT_FALSE(configuredPerDriver());
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    EXPECT_EQ(m_device->personality(), booted);
    const auto back = readImage(0, 100'000);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), back.begin()));
}

TEST_F(FlashStorage, UnreadableFilesLeaveTheFactoryImage)
{
    // The driver is dropped before the device it was started on, and both are gone before the
    // image file is replaced.
    m_driver.reset();
    m_device.reset();
    {
        std::ofstream bad(m_path.string() + ".flash0", std::ios::binary);
        // A short file that is not a valid image leaves image 0 in the Factory state.
        bad << "\x07garbage";
    }
    restart();
    EXPECT_EQ(m_device->flashImageState(0), FlashImageState::Factory);
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    EXPECT_EQ(m_device->personality(), EmulatedDevice::kFlashImagePersonality);
}

} // namespace
} // namespace qvusb::emu
