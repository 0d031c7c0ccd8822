// The USB controller's built-in loader, all a release-1 board answers: the firmware-load request
// writes the 16 KiB code RAM or the CPU control register, and releasing the held CPU starts the
// firmware, after which the board leaves the bus and comes back with its product firmware.
//
// Only firmware comes back: a CPU released with nothing loaded, or with RAM that does not start
// with the firmware the board expects (when one is given), runs nothing useful and the board stays
// a loader. The code RAM belongs to the running CPU: it is written only while the CPU is held, as
// it is from power-up until the first release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvusb::emu {

struct LoaderWrite {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

class FirmwareLoader {
public:
    static constexpr std::uint8_t kRequest = 0xA0;
    static constexpr std::uint16_t kCpucsAddress = 0xE600;
    static constexpr std::size_t kRamSize = 16u * 1024u;
    static constexpr std::size_t kMaxWrite = 64;

    enum class Outcome {
        Accepted,
        Refused, // out of range or too long: the request stalls
        CpuReleased,
    };

    // `expectedFirmware`: the bytes the RAM must start with for the firmware to run; empty: any
    // download runs.
    explicit FirmwareLoader(std::vector<std::uint8_t> expectedFirmware = {})
        : m_ram(kRamSize, 0), m_expected(std::move(expectedFirmware))
    {
    }

    Outcome write(std::uint16_t address, const std::uint8_t* data, std::size_t length);

    // The CPU sits in reset from power-on until the loader is told to release it.
    bool cpuHeld() const { return m_cpuHeld; }
    // The CPU was released with RAM that holds no firmware it could run.
    bool cpuRunsNothing() const { return !m_cpuHeld && !m_started; }
    const std::vector<std::uint8_t>& ram() const { return m_ram; }
    // Every accepted request, CPU control writes included, in arrival order.
    const std::vector<LoaderWrite>& writes() const { return m_writes; }

private:
    bool firmwareLoaded() const;

    std::vector<std::uint8_t> m_ram;
    const std::vector<std::uint8_t> m_expected;
    std::vector<LoaderWrite> m_writes;
    bool m_cpuHeld = true;
    bool m_ramWritten = false;
    bool m_started = false;
};

} // namespace qvusb::emu
