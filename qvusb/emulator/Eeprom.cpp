#include "Eeprom.h"

#include <algorithm>
#include <fstream>

namespace qvusb::emu {

Eeprom::Eeprom(std::filesystem::path path, std::size_t size) : m_path(std::move(path)), m_bytes(size, 0xFF)
{
    if (m_path.empty())
        return;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return;
    in.read(reinterpret_cast<char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
}

std::size_t Eeprom::write(std::size_t address, const std::uint8_t* data, std::size_t length)
{
    if (address >= m_bytes.size() || data == nullptr)
        return 0;
    const std::size_t count = std::min(length, m_bytes.size() - address);
    std::copy_n(data, count, m_bytes.begin() + static_cast<std::ptrdiff_t>(address));
    if (count > 0)
        save();
    return count;
}

std::size_t Eeprom::read(std::size_t address, std::uint8_t* out, std::size_t length) const
{
    if (address >= m_bytes.size() || out == nullptr)
        return 0;
    const std::size_t count = std::min(length, m_bytes.size() - address);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(address), count, out);
    return count;
}

void Eeprom::save()
{
    if (m_path.empty())
        return;
    // The whole image is rewritten each time: it is small, and a partly written file would not
    // survive the next "power cycle" any better than a real part with a torn write.
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    m_saved = static_cast<bool>(out);
}

} // namespace qvusb::emu
