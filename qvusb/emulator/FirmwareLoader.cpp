#include "FirmwareLoader.h"

#include <algorithm>

namespace qvusb::emu {

FirmwareLoader::Outcome FirmwareLoader::write(std::uint16_t address, const std::uint8_t* data, std::size_t length)
{
    if (length > kMaxWrite || (length > 0 && data == nullptr))
        return Outcome::Refused;
    if (address == kCpucsAddress) {
        if (length != 1)
            return Outcome::Refused;
        m_writes.push_back({address, {data[0]}});
        const bool hold = (data[0] & 1) != 0;
        const bool released = m_cpuHeld && !hold;
        m_cpuHeld = hold;
        return released ? Outcome::CpuReleased : Outcome::Accepted;
    }
    if (address > kRamSize || length > kRamSize - address)
        return Outcome::Refused;
    std::copy_n(data, length, m_ram.begin() + address);
    m_writes.push_back({address, std::vector<std::uint8_t>(data, data + length)});
    return Outcome::Accepted;
}

} // namespace qvusb::emu
