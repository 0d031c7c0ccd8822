#include "engine/RegisterLines.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zem::engine {

const std::array<RegisterLine, RegisterLines::kLineCount>& RegisterLines::layout()
{
    // 0x14, 0x18 (audio selection) and 0x38 (audio channels) belong to the audio boards only and
    // are left out.
    static constexpr std::array<RegisterLine, kLineCount> kLines{{
        {0x00, "Record Config"},
        {0x04, "Play Config"},
        {0x08, "Output file bitrate"},
        {0x0C, "Output bitrate"},
        {0x10, "Output burstSize"},
        {0x1C, "Status & Error"},
        {0x20, "Bitrate Byte Count"},
        {0x24, "Bitrate Time Interval"},
        {0x28, "Data Errors"},
        {0x2C, "Sync Errors"},
        {0x30, "Record Fifo Usage"},
        {0x34, "Play Fifo Usage"},
        {0x3C, "Pid Table Size"},
    }};
    return kLines;
}

std::string RegisterLines::format(const QVREGISTRY& registry, const RegisterLine& line)
{
    // The record holds the words little endian whatever the host's order, so the bytes are taken
    // from the record and shown most significant first.
    std::uint8_t bytes[4]{};
    if (line.offset + sizeof(bytes) <= sizeof(registry.words))
        std::memcpy(bytes, reinterpret_cast<const std::uint8_t*>(registry.words) + line.offset, sizeof(bytes));
    char text[96];
    std::snprintf(text, sizeof(text), "0x%02X : %02X.%02X.%02X.%02X : %s", line.offset, bytes[3], bytes[2], bytes[1],
                  bytes[0], line.name);
    return text;
}

std::vector<std::string> RegisterLines::of(const QVREGISTRY& registry)
{
    std::vector<std::string> lines;
    lines.reserve(kLineCount);
    for (const RegisterLine& line : layout())
        lines.push_back(format(registry, line));
    return lines;
}

}  // namespace zem::engine
