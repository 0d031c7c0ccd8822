#pragma once

// Controller firmware files for the tests of the start sequence: Intel HEX text of a byte image.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvusb::test {

// `data` from `address` on, 16 bytes a record, CR LF line ends, the end-of-file record last.
inline std::string hexText(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    std::string text;
    char field[16];
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - offset);
        const auto at = static_cast<std::uint16_t>(address + offset);
        auto sum = static_cast<std::uint8_t>(count + (at >> 8) + (at & 0xFF));
        std::snprintf(field, sizeof(field), ":%02X%04X00", static_cast<unsigned>(count), static_cast<unsigned>(at));
        text += field;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(field, sizeof(field), "%02X", static_cast<unsigned>(data[offset + i]));
            text += field;
            sum = static_cast<std::uint8_t>(sum + data[offset + i]);
        }
        std::snprintf(field, sizeof(field), "%02X\r\n", static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
        text += field;
    }
    return text + ":00000001FF\r\n";
}

} // namespace qvusb::test
