// The USB controller's built-in loader, all a release-1 board answers: the firmware-load request
// writes the 16 KiB code RAM or the CPU control register, and releasing the held CPU starts the
// firmware, after which the board leaves the bus and comes back with its product firmware.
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

    FirmwareLoader() : m_ram(kRamSize, 0) {}

    Outcome write(std::uint16_t address, const std::uint8_t* data, std::size_t length);

    // The CPU sits in reset from power-on until the loader is told to release it.
    bool cpuHeld() const { return m_cpuHeld; }
    const std::vector<std::uint8_t>& ram() const { return m_ram; }
    // Every accepted request, CPU control writes included, in arrival order.
    const std::vector<LoaderWrite>& writes() const { return m_writes; }

private:
    std::vector<std::uint8_t> m_ram;
    std::vector<LoaderWrite> m_writes;
    bool m_cpuHeld = true;
};

} // namespace qvusb::emu
