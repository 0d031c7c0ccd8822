#pragma once

#include "streamlens/Base/Export.h"

#include <cstdint>
#include <string>

namespace streamlens {

// The 40-bit UTC_time of TDT and TOT (16-bit MJD, six BCD digits) to seconds since the epoch.
// False for digits that are not BCD or fields out of range.
STREAMLENS_API bool decodeUtcTime(const std::uint8_t* field, std::int64_t& seconds);
// Seconds since the epoch to the five bytes of UTC_time.
STREAMLENS_API void encodeUtcTime(std::int64_t seconds, std::uint8_t* field);
// The C library's ctime text of a UTC time ("Wed Jun 30 21:49:08 1993\n"); empty when the time
// cannot be shown.
STREAMLENS_API std::string ctimeText(std::int64_t seconds);

}  // namespace streamlens
