// A board described to umockdev and qvusbd's own code (UsbBoards: hot-plug monitor, libusb back
// end, driver, sockets) watching for it in a private runtime directory, for the tests that run
// the real libusb back end through usbfs. SetUp skips the test with the reason outside umockdev's
// preload.
#pragma once

#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "RuntimeDirectory.h"
#include "ServerFixture.h"
#include "UsbBoards.h"
#include "UsbfsBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <umockdev.h>
#include <vector>

namespace qvusb::test {

inline constexpr std::uint64_t kSerial = 0x0051'5600'0042ull;

class UsbfsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UsbfsBoard::preloadActive())
            GTEST_SKIP() << "umockdev's preload is not loaded (run under umockdev-wrapper, LD_PRELOAD="
                            "libumockdev-preload.so.0): usbfs cannot be emulated here";
        m_testbed = umockdev_testbed_new();
        m_root = makePrivateDirectory();
        ASSERT_FALSE(m_root.empty());
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root + "/run", ""}, error)) << error;
        m_server = std::make_unique<DeviceServer>(m_directory);
        ASSERT_TRUE(m_server->initialise(false, error)) << error;
        m_loop = std::thread([this] { m_server->run(); });
    }

    void TearDown() override
    {
        // As qvusbd ends: the loop first, then the boards, then the server.
        if (m_server)
            m_server->requestStop();
        if (m_loop.joinable())
            m_loop.join();
        if (m_replug.joinable())
            m_replug.join();
        if (m_boards)
            m_boards->stop();
        m_boards.reset();
        m_server.reset();
        m_board.reset();
        m_device.reset();
        if (m_testbed)
            g_object_unref(m_testbed);
        if (!m_root.empty())
            std::filesystem::remove_all(m_root);
    }

    void plug(std::uint16_t type, std::uint16_t release = kReleaseFirmware, std::filesystem::path playOutput = {},
              std::filesystem::path recordSource = {})
    {
        emu::EmulatorConfig config;
        config.typeCode = type;
        config.release = release;
        config.serialNumber = kSerial;
        config.playOutputPath = std::move(playOutput);
        config.recordSourcePath = std::move(recordSource);
        m_device = std::make_unique<emu::EmulatedDevice>(config);
        ASSERT_EQ(m_device->recordSourceError(), "");
        m_device->startWallClock();
        m_board = std::make_unique<UsbfsBoard>(m_testbed, *m_device, 5, 3);
        std::string error;
        ASSERT_TRUE(m_board->plug(error)) << error;
    }

    void watch(DriverConfig config = {})
    {
        m_boards = std::make_unique<UsbBoards>(*m_server, config);
        std::string error;
        ASSERT_TRUE(m_boards->start(error)) << error;
    }

    std::string socket() const
    {
        return m_directory.fileFor(
            qvSocketNameForPath(EmulatedBoards::devicePathFor(m_device->vendorId(), m_device->productId(), "1-3")));
    }

    // Bounded wait for the socket to be there (or gone).
    bool waitForSocket(bool present) const
    {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (std::filesystem::exists(socket()) == present)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    NtStatus control(SocketChannel& channel, std::uint32_t code, const std::vector<std::uint8_t>& input,
                     std::uint32_t capacity, std::vector<std::uint8_t>* output = nullptr)
    {
        return controlRequest(channel, code, input, capacity, output);
    }

    // A board that started its firmware leaves the bus and comes back at another address. The
    // emulator tells from its completion thread, where umockdev must not be driven, so a thread
    // of the test moves the board.
    void replugWhenReenumerated(unsigned devnum)
    {
        m_device->setReenumerateHandler([this, devnum] {
            m_replug = std::thread([this, devnum] {
                std::string error;
                if (!m_board->reenumerate(devnum, error)) {
                    std::lock_guard lock(m_replugMutex);
                    m_replugError = error;
                }
            });
        });
    }

    // The release the board's socket reports once it reports `wanted` (bounded wait); else the
    // last one seen, 0 for none.
    std::uint16_t waitForRelease(std::uint16_t wanted) { return waitForDeviceRelease(socket(), wanted); }

    std::string replugError()
    {
        std::lock_guard lock(m_replugMutex);
        return m_replugError;
    }

    UMockdevTestbed* m_testbed = nullptr;
    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<DeviceServer> m_server;
    std::thread m_loop;
    std::unique_ptr<emu::EmulatedDevice> m_device;
    std::unique_ptr<UsbfsBoard> m_board;
    std::unique_ptr<UsbBoards> m_boards;
    std::thread m_replug;
    std::mutex m_replugMutex;
    std::string m_replugError;
};

} // namespace qvusb::test
