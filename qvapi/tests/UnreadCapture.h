#pragma once

// A capture on an emulated board that nobody reads, as a station that stopped reading leaves
// it: past the driver's 10 MiB ring the oldest record data is dropped and counted.

#include "EmulatedDriver.h"

#include <qvusb/QvUsbProtocol.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace qvapi::test {

// Runs the capture of board `index` for `duration` of device time at its input bitrate, then
// turns the input off; the capture stays started with its ring as it was left. Device time moves
// in tenths of a second, each followed by the completions it brought, so the transfers go back to
// the device in time and the data is lost in the driver's ring, not in the device's FIFO.
inline void captureUnread(EmulatedDriver& driver, std::size_t index, std::chrono::milliseconds duration)
{
    qvusb::DriverDevice& device = *driver.board(index).driver;
    std::uint32_t returned = 0;
    ASSERT_EQ(device.deviceControl(qvusb::IOCTL_QV_START_RECORD, nullptr, 0, nullptr, 0, returned),
              qvusb::STATUS_SUCCESS);
    // Register word 0, the capture control: bit 31 lets the input into the record FIFO.
    const std::uint8_t address = 0;
    const std::uint8_t running[4] = {0, 0, 0, 0x80};
    ASSERT_EQ(device.deviceControl(qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1, nullptr, 0, returned),
              qvusb::STATUS_SUCCESS);
    ASSERT_EQ(device.deviceControl(qvusb::IOCTL_QV_WRITE_FPGA_REGS, running, 4, nullptr, 0, returned),
              qvusb::STATUS_SUCCESS);
    constexpr std::chrono::milliseconds kStep{100};
    for (std::chrono::milliseconds done{0}; done < duration; done += kStep) {
        driver.device(index).advance(kStep);
        driver.device(index).waitIdle();
    }
    const std::uint8_t stopped[4] = {0, 0, 0, 0};
    ASSERT_EQ(device.deviceControl(qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1, nullptr, 0, returned),
              qvusb::STATUS_SUCCESS);
    ASSERT_EQ(device.deviceControl(qvusb::IOCTL_QV_WRITE_FPGA_REGS, stopped, 4, nullptr, 0, returned),
              qvusb::STATUS_SUCCESS);
}

} // namespace qvapi::test
