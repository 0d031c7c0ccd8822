// Intel HEX firmware files, as the boards' controllers take them: the USB controller's firmware
// that the driver loads at device start, and the stand-alone controller's image that the device
// library programs through the boot loader. Both sides read a file with this one parser, so a
// file that one side refuses the other refuses too.
//
// Every record is checked before any of it is used: the leading colon, hexadecimal digits only,
// a byte count that matches the line, the checksum, and a known record type. Data (00), end of
// file (01), extended segment address (02) and extended linear address (04) are understood; the
// start-address records (03, 05) carry nothing for a controller's flash and are refused like any
// other type. Lines end in CR LF or LF; empty lines are skipped; the end-of-file record ends the
// file and whatever follows it is not read. A file without one is refused: it may be cut short.
//
// Header only and free of state: any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvusb::hex {

enum class HexError {
    None,
    MissingColon,      // a line that does not start with ':'
    BadDigit,          // a character that is not a hexadecimal digit, or an odd number of them
    LengthMismatch,    // the byte count does not match the line
    BadChecksum,
    BadRecordType,
    BadAddressRecord,  // an extended-address record that is not two bytes at offset 0
    MissingEnd,        // no end-of-file record
    AddressOverflow,   // data that would lie beyond 4 GiB
};

inline const char* hexErrorText(HexError error)
{
    switch (error) {
    case HexError::None: return "no error";
    case HexError::MissingColon: return "a record does not start with ':'";
    case HexError::BadDigit: return "a record holds a character that is not a hexadecimal digit";
    case HexError::LengthMismatch: return "a record's byte count does not match its length";
    case HexError::BadChecksum: return "a record's checksum is wrong";
    case HexError::BadRecordType: return "a record has an unknown type";
    case HexError::BadAddressRecord: return "an extended-address record is malformed";
    case HexError::MissingEnd: return "the end-of-file record is missing";
    case HexError::AddressOverflow: return "a record lies beyond the 32-bit address space";
    }
    return "unknown error";
}

// One data record at its full address (extended addresses applied), in file order.
struct HexRecord {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
    std::size_t line = 0; // 1-based line of the file
};

struct HexFile {
    std::vector<HexRecord> records;
    HexError error = HexError::None;
    std::size_t errorLine = 0; // 1-based; 0 when the error is not a line's (MissingEnd)

    bool ok() const { return error == HexError::None; }
    // "line 12: a record's checksum is wrong"
    std::string errorText() const
    {
        std::string text = errorLine > 0 ? "line " + std::to_string(errorLine) + ": " : std::string();
        return text + hexErrorText(error);
    }
};

namespace detail {

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace detail

inline HexFile parseIntelHex(std::string_view text)
{
    constexpr std::uint8_t kData = 0x00;
    constexpr std::uint8_t kEndOfFile = 0x01;
    constexpr std::uint8_t kSegmentAddress = 0x02;
    constexpr std::uint8_t kLinearAddress = 0x04;

    HexFile file;
    const auto fail = [&file](HexError error, std::size_t line) {
        file.records.clear();
        file.error = error;
        file.errorLine = line;
        return file;
    };

    std::uint64_t base = 0;
    std::size_t lineNumber = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t> bytes;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.front() != ':')
            return fail(HexError::MissingColon, lineNumber);
        line.remove_prefix(1);
        if (line.size() % 2 != 0)
            return fail(HexError::BadDigit, lineNumber);
        bytes.clear();
        for (std::size_t i = 0; i < line.size(); i += 2) {
            const int high = detail::hexDigit(line[i]);
            const int low = detail::hexDigit(line[i + 1]);
            if (high < 0 || low < 0)
                return fail(HexError::BadDigit, lineNumber);
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        // Count, address (2), type, data, checksum.
        if (bytes.size() < 5 || bytes.size() != std::size_t{bytes[0]} + 5)
            return fail(HexError::LengthMismatch, lineNumber);
        std::uint8_t sum = 0;
        for (const std::uint8_t b : bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0)
            return fail(HexError::BadChecksum, lineNumber);

        const std::uint8_t count = bytes[0];
        const std::uint16_t offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
        const std::uint8_t type = bytes[3];
        const std::uint8_t* data = bytes.data() + 4;
        switch (type) {
        case kData: {
            const std::uint64_t address = base + offset;
            if (address + count > (std::uint64_t{1} << 32))
                return fail(HexError::AddressOverflow, lineNumber);
            file.records.push_back({static_cast<std::uint32_t>(address), {data, data + count}, lineNumber});
            break;
        }
        case kEndOfFile:
            if (count != 0)
                return fail(HexError::LengthMismatch, lineNumber);
            return file;
        case kSegmentAddress:
        case kLinearAddress: {
            if (count != 2 || offset != 0)
                return fail(HexError::BadAddressRecord, lineNumber);
            const std::uint64_t value = static_cast<std::uint64_t>(data[0] << 8 | data[1]);
            base = type == kSegmentAddress ? value << 4 : value << 16;
            break;
        }
        default:
            return fail(HexError::BadRecordType, lineNumber);
        }
    }
    return fail(HexError::MissingEnd, 0);
}

} // namespace qvusb::hex
