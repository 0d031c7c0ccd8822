#pragma once

// One emulated board behind the in-process driver, its FPGA booted so that the modulator core
// answers, opened with the model table's description of one of its standards. A power cycle
// starts the board again on the same EEPROM image.

#include "EmulatedDriver.h"
#include "qvapi/Board.h"
#include "qvapi/Device.h"
#include "qvapi/ModelTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace qvapi::test {

inline _QVDEVICEINFO modelEntry(std::uint16_t type, std::size_t entry)
{
    const ModelRow* row = findModel(kBusUsb, qvusb::qvUsbProductIdForType(type));
    return row && entry < row->entries.size() ? row->entries[entry] : _QVDEVICEINFO{};
}

// Entries of the four-standard boards.
inline constexpr std::size_t kAtscEntry = 0;
inline constexpr std::size_t kCableEntry = 1;
inline constexpr std::size_t kTerrestrialEntry = 2;
inline constexpr std::size_t kIsdbtEntry = 3;

class ModulatorBoard {
public:
    ModulatorBoard(std::uint16_t type, std::size_t entry) : m_driver({type}), m_info(modelEntry(type, entry)) {}
    ~ModulatorBoard()
    {
        m_board.reset();
        m_driver.removeFiles();
    }

    // Starts the driver with the board's FPGA booted; false with a message when it did not come up.
    bool start(std::string& error)
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_MODULATOR_" + std::to_string(::getpid())).c_str(), 1);
        if (!m_driver.start(error))
            return false;
        CDevice device;
        device.Open(m_driver.devicePath(0).c_str());
        const std::uint8_t boot = 1;
        std::uint32_t none = 0;
        if (!device.IoControl(qvusb::IOCTL_QV_FPGA_CONTROL, &boot, 1, nullptr, &none)) {
            error = "the FPGA did not boot";
            return false;
        }
        return true;
    }

    CQVBoard& open()
    {
        m_board = openAs<CQVBoard>();
        return *m_board;
    }

    // A board of a class derived for a test, owned by the caller.
    template <typename B> std::unique_ptr<B> openAs()
    {
        m_path = m_driver.devicePath(0);
        m_params = {m_path.c_str(), 0};
        auto board = std::make_unique<B>(&m_params, &m_info);
        board->GetLastErrorString();
        // The emulated front end locks at once: the programming needs no real milliseconds.
        board->setFrontEndWaitUnit(std::chrono::microseconds(0));
        return board;
    }

    // Closes the board, takes the emulated board off power and back, and opens it again.
    CQVBoard& powerCycle(std::string& error)
    {
        m_board.reset();
        m_driver.stop();
        if (!start(error))
            ADD_FAILURE() << error;
        return open();
    }

    void close() { m_board.reset(); }

    // Writes the core's non-volatile area directly, past the front-end source.
    void writeNonVolatile(std::uint16_t offset, const std::vector<std::uint8_t>& bytes)
    {
        std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        ASSERT_TRUE(m_board->WritePrivateEEpromData(bytes.data(), static_cast<std::uint16_t>(8 + offset), &length,
                                                    qvapi::kPrivateEepromGuard));
    }
    std::vector<std::uint8_t> readNonVolatile(std::uint16_t offset, std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        std::uint32_t length = static_cast<std::uint32_t>(count);
        EXPECT_TRUE(m_board->GetPrivateEEpromData(bytes.data(), static_cast<std::uint16_t>(8 + offset), &length,
                                                  qvapi::kPrivateEepromGuard));
        return bytes;
    }

    CQVBoard& board() { return *m_board; }
    qvusb::emu::EmulatedDevice& device() { return m_driver.device(0); }
    const _QVDEVICEINFO& info() const { return m_info; }
    _QVDEVICEINFO& info() { return m_info; }

private:
    EmulatedDriver m_driver;
    _QVDEVICEINFO m_info;
    std::string m_path;
    _SBoardOpenParams m_params{};
    std::unique_ptr<CQVBoard> m_board;
};

inline std::vector<qvusb::emu::CoreWrite> coreWrites(qvusb::emu::EmulatedDevice& device)
{
    std::vector<qvusb::emu::CoreWrite> writes;
    device.withModulatorCore([&](qvusb::emu::ModulatorCore& core) { writes = core.writes(); });
    return writes;
}

inline void clearCoreWrites(qvusb::emu::EmulatedDevice& device)
{
    device.withModulatorCore([](qvusb::emu::ModulatorCore& core) { core.clearWrites(); });
}

inline std::uint32_t coreValue(qvusb::emu::EmulatedDevice& device, std::uint16_t address)
{
    std::uint32_t value = 0;
    device.withModulatorCore([&](qvusb::emu::ModulatorCore& core) { value = core.value(address); });
    return value;
}

} // namespace qvapi::test
