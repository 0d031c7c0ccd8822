#pragma once

// The front end's I/Q trim registers: a gain or an offset spread over a low register (16 bits)
// and the low bits of a high register that other fields share.

#include "qvapi/CoreWords.h"

namespace qvapi {

// The low register takes the gain as an unsigned 16-bit number; bits 0..1 of the high register
// take its upper bits.
bool writeTrimGain(CoreWords& words, std::uint16_t lowRegister, std::uint16_t highRegister, std::int16_t gain);
// The low register takes the magnitude; the high register takes its upper bits in bits 0..1,
// 0 in bits 5 and 6, and the sign (1 for a negative offset) in bit 7.
bool writeTrimOffset(CoreWords& words, std::uint16_t lowRegister, std::uint16_t highRegister, std::int16_t offset);

} // namespace qvapi
