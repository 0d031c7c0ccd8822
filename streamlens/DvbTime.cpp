/*
 * Converts the five-byte UTC_time field (16-bit MJD plus BCD hour, minute and second) to and from
 * seconds since the epoch, and formats seconds as ctime-style text. Invalid digits or ranges make
 * decoding return false. Every conversion goes through timegm or gmtime_r, so the local time zone
 * never enters.
 */
#include "streamlens/DvbTime.h"

#include <cstdio>
#include <ctime>

namespace streamlens {

namespace {

// 0x59 gives 59. A nibble above 9 fails, and so does a value not below limit, such as 0x24 for
// hours.
bool bcdByte(std::uint8_t byte, int limit, int& value)
{
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    if (high > 9 || low > 9)
        return false;
    value = high * 10 + low;
    return value < limit;
}

// Expects 0..99; 45 gives 0x45.
std::uint8_t toBcd(int value) { return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10)); }

}  // namespace

bool decodeUtcTime(const std::uint8_t* field, std::int64_t& seconds)
{
    const int mjd = (field[0] << 8) | field[1];
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!bcdByte(field[2], 24, hour) || !bcdByte(field[3], 60, minute) || !bcdByte(field[4], 60, second))
        return false;

    // Modified Julian Date to year, month and day (ETSI EN 300 468, Annex C).
    const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
    const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
    const int day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
    // January and February come out as mp 14 and 15 and move to the next year. MJD 45218 traces to
    // yp 82, mp 10, day 6 and k 0, so year 82 and month 9.
    const int k = (mp == 14 || mp == 15) ? 1 : 0;
    const int year = yp + k;  // years since 1900
    const int month = mp - 1 - k * 12;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads tm as UTC.
    seconds = static_cast<std::int64_t>(timegm(&tm));
    return true;
}

void encodeUtcTime(std::int64_t seconds, std::uint8_t* field)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A time that gmtime_r cannot break down leaves field untouched.
    if (!gmtime_r(&t, &tm))
        return;
    // Year, month and day to Modified Julian Date (ETSI EN 300 468, Annex C).
    const int y = tm.tm_year;
    const int m = tm.tm_mon + 1;
    const int l = (m == 1 || m == 2) ? 1 : 0;
    // Year 82, month 9 and day 6 give 14956 + 6 + 29950 + 306 = 45218, which inverts the decoding
    // example.
    const int mjd = 14956 + tm.tm_mday + static_cast<int>((y - l) * 365.25) + static_cast<int>((m + 1 + l * 12) * 30.6001);
    field[0] = static_cast<std::uint8_t>((mjd >> 8) & 0xFF);
    field[1] = static_cast<std::uint8_t>(mjd & 0xFF);
    field[2] = toBcd(tm.tm_hour);
    field[3] = toBcd(tm.tm_min);
    field[4] = toBcd(tm.tm_sec);
}

std::string ctimeText(std::int64_t seconds)
{
    // ctime's layout with fixed English names: the process locale must not change the text.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // These checks guard the array lookups below.
    if (!gmtime_r(&t, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return {};
    char text[64];
    // %3d pads the day with spaces to three columns, so day 6 prints as "Sep  6".
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return text;
}

}  // namespace streamlens
