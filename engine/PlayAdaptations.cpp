/*
 * Keeps the playback adaptation dialogs' values in range. Counts are read from leading decimal
 * digits and clamped to the unsigned 32-bit range. The sub range is clamped so that start stays
 * below stop. TOT/TDT times pass between seconds and calendar fields in UTC through gmtime_r and
 * timegm.
 */
#include "engine/PlayAdaptations.h"

#include <algorithm>
#include <ctime>

namespace zem::engine {

std::uint32_t ErrorInsertionValues::parseCount(const std::string& text)
{
    std::uint64_t value = 0;
    bool digits = false;
    for (char c : text) {
        // Reading stops at the first non-digit, so "12ab" gives 12 and "-5" reads no digits at
        // all.
        if (c < '0' || c > '9')
            break;
        digits = true;
        // Anything beyond the range stays beyond it; no need to read further digits exactly.
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), std::uint64_t{kCountMax} + 1);
    }
    // Empty text gives kCountMin (1); "0" has digits and is raised to 1 by the clamp.
    if (!digits)
        return kCountMin;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, kCountMin, kCountMax));
}

int ErrorInsertionValues::clampMode(int mode)
{
    return std::clamp(mode, kModeBit, kModePacket);
}

SubRange::SubRange(int startPercent, int stopPercent)
{
    m_start = std::clamp(startPercent, 0, kStartMax);
    m_stop = std::clamp(stopPercent, kStopMin, kStopMax);
    // SubRange(50, 30) keeps start 50 and moves stop to 51; start is at most 99, so stop never
    // passes 100.
    if (m_stop <= m_start)
        m_stop = m_start + 1;
}

SubRange SubRange::fromPermille(int startPermille, int stopPermille)
{
    // Integer division drops the last digit: 555 permille becomes 55 percent.
    return SubRange(startPermille / 10, stopPermille / 10);
}

void SubRange::setStart(int percent)
{
    m_start = std::clamp(percent, 0, kStartMax);
    if (m_start >= m_stop)
        m_stop = m_start + 1;
}

void SubRange::setStop(int percent)
{
    m_stop = std::clamp(percent, kStopMin, kStopMax);
    // With start 40, setStop(40) moves start to 39; stop is at least 1, so start never goes below
    // 0.
    if (m_start >= m_stop)
        m_start = m_stop - 1;
}

void SubRange::reset()
{
    m_start = 0;
    m_stop = kStopMax;
}

std::int64_t TotTdtStartTime::shownTime(int mode, std::int64_t fileTime, std::int64_t now, std::int64_t offset)
{
    return mode == kModeFileTime ? fileTime : now + offset;
}

std::int64_t TotTdtStartTime::offsetFor(int mode, const CalendarTime& picked, std::int64_t now)
{
    return mode == kModeGivenTime ? toSeconds(picked) - now : 0;
}

CalendarTime TotTdtStartTime::toCalendar(std::int64_t utcSeconds)
{
    const auto t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    // On failure the default CalendarTime, 1970-01-01 00:00:00, is returned.
    if (!gmtime_r(&t, &tm))
        return {};
    return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t TotTdtStartTime::toSeconds(const CalendarTime& utc)
{
    std::tm tm{};
    tm.tm_year = utc.year - 1900;
    tm.tm_mon = utc.month - 1;
    tm.tm_mday = utc.day;
    tm.tm_hour = utc.hour;
    tm.tm_min = utc.minute;
    tm.tm_sec = utc.second;
    return static_cast<std::int64_t>(timegm(&tm));
}

int TotTdtStartTime::clampMode(int mode)
{
    return std::clamp(mode, kModeFileTime, kModeGivenTime);
}

}  // namespace zem::engine
