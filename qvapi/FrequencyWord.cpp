#include "qvapi/FrequencyWord.h"

namespace qvapi {

std::uint32_t frequencyWord(std::int32_t value, std::uint32_t clock, std::uint32_t scale)
{
    std::uint32_t sum = 0;
    std::uint32_t power = 1;
    std::uint32_t rest = scale;
    std::uint32_t divisor = clock;
    while (divisor != 0) {
        const std::uint32_t digit = rest / divisor;
        rest -= digit * divisor;
        // Division of the signed value truncates toward zero; the sum wraps as the core's register does.
        const auto part = static_cast<std::int64_t>(value) / static_cast<std::int64_t>(power);
        sum += digit * static_cast<std::uint32_t>(part);
        if (power > 0xFFFFFFFFu / 10)
            break; // the next divisor would be 0 for any 32-bit clock
        power *= 10;
        divisor = clock / power;
    }
    return sum;
}

} // namespace qvapi
