/*
 * Parses a board name into up to three readings (listing number, decimal serial, hexadecimal
 * serial) and resolves them against the listed entries. parse keeps every reading the text allows.
 * find looks up each reading and accepts the name only when all readings that match lead to one
 * board, judged by serial number and position.
 */
#include "zemctl/BoardName.h"

#include "zemctl/BoardAccess.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace zemctl {

namespace {

// The play sink writes a serial number as twelve hexadecimal digits, more when it needs them.
constexpr std::size_t kSinkSerialDigits = 12;
// Sixteen hexadecimal digits fill the 64 bits that number() reads into.
constexpr std::size_t kMaxHexDigits = 16;
constexpr int kMaxBoardNumber = 99;

bool allOf(const std::string& text, int (*test)(int))
{
    // An empty text is refused here, since all_of alone would be true of it; each char goes to the
    // <cctype> test as unsigned char.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::uint64_t> number(const std::string& digits, int base)
{
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // The whole text must be digits in the base; a value too large for 64 bits makes from_chars
    // fail, so "18446744073709551616" in decimal gives nullopt.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

const BoardEntry* withSerial(const std::vector<BoardEntry>& entries, std::optional<std::int64_t> serial)
{
    if (!serial)
        return nullptr;
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const BoardEntry& e) { return e.serialNumber == *serial; });
    return found == entries.end() ? nullptr : &*found;
}

bool sameBoard(const BoardEntry& a, const BoardEntry& b)
{
    // Entries are compared by serial number and position, not by number, so different entries
    // (standards) of one board count as one board.
    return a.serialNumber == b.serialNumber && a.position == b.position;
}

} // namespace

std::optional<BoardName> BoardName::parse(const std::string& text)
{
    BoardName name;
    name.m_text = text;
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string hexDigits = prefixed ? text.substr(2) : text;
    // Without 0x, only a run of 12 to 16 hex digits is read as hexadecimal, so "12" never is.
    // "005156000001" gets both a hexadecimal reading (0x5156000001) and a decimal one
    // (5156000001), but no listing number.
    if (allOf(hexDigits, std::isxdigit) && hexDigits.size() <= kMaxHexDigits &&
        (prefixed || hexDigits.size() >= kSinkSerialDigits)) {
        if (const auto value = number(hexDigits, 16))
            name.m_hexSerial = static_cast<std::int64_t>(*value);
    }
    if (!prefixed && allOf(text, std::isdigit)) {
        const auto value = number(text, 10);
        // A decimal reading within the int64 range is a serial, and up to 99 it is also a listing
        // number, so "3" reads as both entry 3 and serial 3.
        if (value && *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            name.m_serial = static_cast<std::int64_t>(*value);
        if (value && *value <= kMaxBoardNumber)
            name.m_number = static_cast<int>(*value);
    }
    // A text that fits none of the forms, such as "abc" or "0x", parses to nothing.
    if (!name.m_number && !name.m_serial && !name.m_hexSerial)
        return std::nullopt;
    return name;
}

const char* BoardName::forms()
{
    return "a board's number or its serial number, as 'zemctl boards' lists them, or the serial number in "
           "hexadecimal (0x and the digits, or the 12 digits of a play sink's file name)";
}

BoardChoice BoardName::find(const std::vector<BoardEntry>& entries) const
{
    struct Reading {
        const BoardEntry* entry;
        std::string how;
    };
    std::vector<Reading> readings;
    if (m_number) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const BoardEntry& e) { return e.number == *m_number; });
        if (found != entries.end())
            readings.push_back({&*found, "by its number"});
    }
    // withSerial returns the first entry with the serial in listing order, which is the board's
    // first entry (standard).
    if (const BoardEntry* entry = withSerial(entries, m_serial))
        readings.push_back({entry, "by its serial number"});
    if (const BoardEntry* entry = withSerial(entries, m_hexSerial))
        readings.push_back({entry, "by its hexadecimal serial number"});

    BoardChoice choice;
    if (readings.empty()) {
        const std::string where = entries.empty() ? ": no boards were found" : " ('zemctl boards' lists them)";
        // Without a number reading the text could only have been a serial, so the message says so;
        // with one, it also names the range 0 to the last entry's number.
        if (!m_number) {
            choice.error = "there is no board with serial number " + m_text + where;
        } else if (entries.empty()) {
            choice.error = "there is no board " + m_text + where;
        } else {
            choice.error = "there is no board " + m_text + ": the boards are 0 to " +
                           std::to_string(entries.back().number) + ", and no board has serial number " + m_text + where;
        }
        return choice;
    }
    // The readings may all lead to one board; a number then names the entry (standard) asked for.
    const bool oneBoard = std::all_of(readings.begin(), readings.end(),
                                      [&](const Reading& r) { return sameBoard(*r.entry, *readings.front().entry); });
    if (!oneBoard) {
        choice.error = "'" + m_text + "' fits more than one board:";
        for (std::size_t i = 0; i < readings.size(); ++i)
            choice.error += (i == 0 ? " " : ", ") + describeBoard(*readings[i].entry) + " " + readings[i].how;
        choice.error += "; name it by its number, or by 0x and its serial number in hexadecimal";
        return choice;
    }
    // When all readings agree, the first one is taken; this is the by-number reading when there is
    // one, so a number picks exactly that entry.
    choice.entry = *readings.front().entry;
    return choice;
}

std::optional<BoardEntry> firstFreeBoard(const std::vector<BoardEntry>& entries)
{
    // Returns a copy of the first free entry in listing order.
    const auto free = std::find_if(entries.begin(), entries.end(), [](const BoardEntry& e) { return !e.inUse; });
    if (free == entries.end())
        return std::nullopt;
    return *free;
}

} // namespace zemctl
