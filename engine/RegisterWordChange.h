#pragma once

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <cstddef>
#include <cstdint>

namespace zem::engine {

// Changes one word of the board's register record and writes that word alone, in one hold of the
// record's lock. Another thread's GetRegisters fills the record from the device, so a change left
// in the record for a later UpdateRegisters could be lost in between; and the other words may hold
// changes of the thread that drives the tab, which are its to write. Any thread.
template <typename Change>
void changeRegisterWord(CQVBoard& board, std::size_t wordIndex, Change change)
{
    CQvRegisters registers(&board);
    std::uint32_t& word = registers.registry().words[wordIndex];
    change(word);
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    // A failed write disables the board, which is how its users learn of it.
    board.SetFpgaRegs(bytes, static_cast<std::uint8_t>(4 * wordIndex), 4);
}

}  // namespace zem::engine
