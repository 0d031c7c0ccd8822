// The driver core over one emulated board, with the control-code helpers the tests share.
#pragma once

#include "DriverDevice.h"
#include "EmulatedDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qvusb::emu::test {

using namespace std::chrono_literals;

inline std::uint32_t le32(const std::uint8_t* p)
{
    // p[3] is widened before the shift so that the 24-bit shift stays out of the sign bit of int.
    // Example: bytes 01 02 03 04 read as 0x04030201.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::vector<std::uint8_t> bytesOf(std::uint32_t value)
{
    // Inverse of le32: least significant byte first.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline std::filesystem::path scratchFile(const char* name)
{
    // The process id in the name keeps parallel test processes apart. The remove call clears a
    // file left by an earlier run and returns false rather than failing when nothing is there.
    const auto path = std::filesystem::temp_directory_path() /
                      (std::string("qvusb-emu-") + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove(path);
    return path;
}

// The driver over one emulated board; the device outlives the driver so that its thread can
// deliver the completions the pipelines wait for while they shut down.
class Board : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override
    {
        // The driver goes first. Violations are checked only after it has shut down, so requests
        // it sends while stopping are counted too.
        m_driver.reset();
        if (m_device) {
            EXPECT_TRUE(m_device->protocolViolations().empty());
        }
        m_device.reset();
    }

    void start(EmulatorConfig config)
    {
        // The old driver is destroyed before the device it refers to is replaced.
        m_driver.reset();
        m_device = std::make_unique<EmulatedDevice>(std::move(config));
        // No drain wait: device time moves only when a test advances it.
        m_driver = std::make_unique<DriverDevice>(*m_device, DriverConfig{5000ms, 0ms});
        ASSERT_EQ(m_driver->start(), STATUS_SUCCESS);
    }

    NtStatus control(std::uint32_t code, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>* out = nullptr)
    {
        std::uint32_t returned = 0;
        const NtStatus status =
            m_driver->deviceControl(code, in.data(), static_cast<std::uint32_t>(in.size()), out ? out->data() : nullptr,
                                    out ? static_cast<std::uint32_t>(out->size()) : 0, returned);
        // out's size on entry is the capacity offered to the driver. Afterwards it is cut to the
        // bytes actually returned. Without out, a zero-length output is passed.
        if (out)
            out->resize(returned);
        return status;
    }
    std::uint8_t readByte(std::uint32_t code)
    {
        std::vector<std::uint8_t> out(1);
        EXPECT_EQ(control(code, {}, &out), STATUS_SUCCESS);
        // Returns 0xEE rather than reading an empty vector when no byte came back.
        return out.empty() ? 0xEE : out[0];
    }
    NtStatus writeRegisters(std::uint8_t address, const std::vector<std::uint8_t>& bytes)
    {
        const NtStatus status = control(IOCTL_QV_SET_FPGA_ADDRESS, {address});
        // When setting the address fails, the write is not attempted and the address status is
        // returned.
        return ntSuccess(status) ? control(IOCTL_QV_WRITE_FPGA_REGS, bytes) : status;
    }
    void writeWord(unsigned index, std::uint32_t value)
    {
        // Word index to byte address: word 5 is address 20.
        ASSERT_EQ(writeRegisters(static_cast<std::uint8_t>(index * 4), bytesOf(value)), STATUS_SUCCESS);
    }
    std::vector<std::uint8_t> readRegisters(std::uint8_t address, std::size_t count)
    {
        std::vector<std::uint8_t> out(count);
        EXPECT_EQ(control(IOCTL_QV_SET_FPGA_ADDRESS, {address}), STATUS_SUCCESS);
        EXPECT_EQ(control(IOCTL_QV_READ_FPGA_REGS, {}, &out), STATUS_SUCCESS);
        return out;
    }
    std::uint32_t readWord(unsigned index) { return le32(readRegisters(static_cast<std::uint8_t>(index * 4), 4).data()); }
    std::vector<std::uint32_t> fifoStatus()
    {
        std::vector<std::uint8_t> raw(sizeof(QvFifoStatus));
        EXPECT_EQ(control(IOCTL_QV_GET_FIFO_STATUS, {}, &raw), STATUS_SUCCESS);
        std::vector<std::uint32_t> values;
        // Splits the returned bytes into little-endian words. A tail shorter than 4 bytes is
        // dropped, so a short answer yields fewer values.
        for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
            values.push_back(le32(&raw[i]));
        return values;
    }

    std::unique_ptr<EmulatedDevice> m_device;
    std::unique_ptr<DriverDevice> m_driver;
};

// Drives the configuration download the way the device-start code does: 0x28, the image on bulk
// pipe 0, then 0x29.
class FpgaDownload : public Board {
protected:
    struct Sink : BulkCompletionSink {
        void onBulkComplete(BulkTransfer& transfer) override
        {
            // Called on the device's thread. The mutex guards results, and notify_all wakes the
            // wait in download.
            std::lock_guard lock(mutex);
            results.push_back(transfer.result);
            done.notify_all();
        }
        std::mutex mutex;
        std::condition_variable done;
        std::vector<UsbResult> results;
    };

    // Returns the answer of 0x29.
    std::uint8_t download(const std::vector<std::uint8_t>& image)
    {
        EXPECT_EQ(m_device->controlTransfer(kVendorRequestOut, kVendorFpgaConfigStart, 0, 0, nullptr, 0, 1000ms).result,
                  UsbResult::Success);
        Sink sink;
        // The transfers point into this copy, which stays alive until every completion has
        // arrived.
        std::vector<std::uint8_t> buffer = image;
        std::vector<BulkTransfer> transfers;
        // Example: an image of 2.5 × kQvBulkTransferSize bytes becomes three transfers, the last
        // one half size.
        for (std::size_t offset = 0; offset < buffer.size(); offset += kQvBulkTransferSize) {
            BulkTransfer t;
            t.pipeIndex = EmulatedDevice::kFpgaPipe;
            t.buffer = buffer.data() + offset;
            t.length = std::min<std::size_t>(kQvBulkTransferSize, buffer.size() - offset);
            t.sink = &sink;
            transfers.push_back(t);
        }
        for (auto& t : transfers)
            EXPECT_EQ(m_device->submitBulk(t), UsbResult::Success);
        {
            std::unique_lock lock(sink.mutex);
            // Waits until there is one result per transfer. If a completion never arrives, this
            // wait never returns.
            sink.done.wait(lock, [&] { return sink.results.size() == transfers.size(); });
            for (UsbResult r : sink.results)
                EXPECT_EQ(r, UsbResult::Success);
        }
        // Stays 0xEE if the device answers without transferring the byte.
        std::uint8_t answer = 0xEE;
        EXPECT_EQ(m_device->controlTransfer(kVendorRequestIn, kVendorFpgaConfigStatus, 0, 0, &answer, 1, 1000ms).result,
                  UsbResult::Success);
        return answer;
    }
    bool configuredPerDriver() { return (readByte(IOCTL_QV_GET_FPGA_STATE) & kFpgaStateConfigured) != 0; }

    std::vector<std::uint8_t> image(std::size_t size, std::uint8_t seed)
    {
        std::vector<std::uint8_t> bytes(size);
        // Byte i is (i × 13 + seed) modulo 256, so images made with different seeds differ from
        // byte 0 on.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
        return bytes;
    }
};

} // namespace qvusb::emu::test
