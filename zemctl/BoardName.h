#pragma once

// How a command names a board, the same in every command (play, record, monitor, regs, modulator,
// update): by its number in the listing of `zemctl boards`, or by its serial number, in decimal as
// the listing shows it or in hexadecimal as the emulator's play sink names its output file (with
// 0x in front, or the twelve digits of play-005156000001.ts as they stand). A name that fits
// several of these names a board only when they all lead to the same one.

#include "zemctl/BoardListing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemctl {

// The entry a command takes: a listed one, or, with neither entry nor error, the demo board.
struct BoardChoice {
    std::optional<BoardEntry> entry;
    std::string error; // set when no board fits
};

class BoardName {
public:
    // None when the text is neither a board number nor a serial number in one of the forms.
    static std::optional<BoardName> parse(const std::string& text);
    // What a board may be named by, for the messages about wrong arguments.
    static const char* forms();

    const std::string& text() const { return m_text; }
    // The numbered entry, or the first entry (standard) of the board with that serial number; an
    // error when no board fits or when the readings lead to different boards.
    BoardChoice find(const std::vector<BoardEntry>& entries) const;

private:
    BoardName() = default;

    std::string m_text;
    std::optional<int> m_number;             // a number of the listing, 0 to 99
    std::optional<std::int64_t> m_serial;    // the serial number read in decimal
    std::optional<std::int64_t> m_hexSerial; // the serial number read in hexadecimal
};

// The first entry that no process uses; none when all are in use.
std::optional<BoardEntry> firstFreeBoard(const std::vector<BoardEntry>& entries);

} // namespace zemctl
