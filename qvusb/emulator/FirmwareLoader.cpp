/*
 * Applies firmware-load writes: CPU control writes set or clear the hold, RAM writes land only
 * while the CPU is held, and every accepted write is logged in order.
 */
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
        // Bit 0 holds the CPU; only a change from held to running counts as a release.
        const bool hold = (data[0] & 1) != 0;
        const bool released = m_cpuHeld && !hold;
        m_cpuHeld = hold;
        m_started = released && firmwareLoaded();
        return m_started ? Outcome::CpuReleased : Outcome::Accepted;
    }
    // Testing `address` first keeps `kRamSize - address` from wrapping; 0x3FC0 with 64 bytes ends
    // exactly at 16 KiB.
    if (!m_cpuHeld || address > kRamSize || length > kRamSize - address)
        return Outcome::Refused;
    std::copy_n(data, length, m_ram.begin() + address);
    m_ramWritten = m_ramWritten || length > 0;
    m_writes.push_back({address, std::vector<std::uint8_t>(data, data + length)});
    return Outcome::Accepted;
}

bool FirmwareLoader::firmwareLoaded() const
{
    if (!m_ramWritten)
        return false;
    return m_expected.size() <= m_ram.size() && std::equal(m_expected.begin(), m_expected.end(), m_ram.begin());
}

} // namespace qvusb::emu
