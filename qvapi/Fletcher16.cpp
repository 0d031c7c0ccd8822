/*
 * Computes Fletcher-16 sums modulo 255, the check bytes that bring them to zero, and the test of a
 * block that carries its check bytes.
 */
#include "qvapi/Fletcher16.h"

namespace qvapi {

Fletcher16Sums fletcher16(std::span<const std::uint8_t> data)
{
    unsigned s1 = 0;
    unsigned s2 = 0;
    for (const std::uint8_t byte : data) {
        s1 = (s1 + byte) % 255;
        s2 = (s2 + s1) % 255;
    }
    return {static_cast<std::uint8_t>(s1), static_cast<std::uint8_t>(s2)};
}

std::array<std::uint8_t, 2> fletcher16CheckBytes(std::span<const std::uint8_t> data)
{
    const Fletcher16Sums sums = fletcher16(data);
    // For data {1}: s1 = s2 = 1, c0 = 253 and c1 = 1. The block {1, 253, 1} then sums to zero in
    // both sums.
    const unsigned c0 = 255 - ((sums.s1 + sums.s2) % 255);
    const unsigned c1 = 255 - ((sums.s1 + c0) % 255);
    return {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c1)};
}

bool fletcher16Valid(std::span<const std::uint8_t> block)
{
    return fletcher16(block).zero();
}

} // namespace qvapi
