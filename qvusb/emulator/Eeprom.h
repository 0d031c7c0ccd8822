// The board's serial EEPROM, kept in a file so that a new emulator on the same file sees what the
// previous one wrote, as a board does across a power cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvusb::emu {

class Eeprom {
public:
    static constexpr std::size_t kDefaultSize = 512;

    // An empty path keeps the content in memory only. A missing or short file reads as erased
    // (0xFF) bytes.
    explicit Eeprom(std::filesystem::path path, std::size_t size = kDefaultSize);

    std::size_t size() const { return m_bytes.size(); }
    // Both stop at the end of the device; the return value is the number of bytes moved.
    std::size_t write(std::size_t address, const std::uint8_t* data, std::size_t length);
    std::size_t read(std::size_t address, std::uint8_t* out, std::size_t length) const;
    // False when the backing file could not be written; the content in memory is kept anyway.
    bool lastSaveSucceeded() const { return m_saved; }

private:
    void save();

    std::filesystem::path m_path;
    std::vector<std::uint8_t> m_bytes;
    bool m_saved = true;
};

} // namespace qvusb::emu
