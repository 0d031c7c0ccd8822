#pragma once

// The values of the three playback adaptation dialogs (error insertion, sub range, TOT/TDT start
// time) and the rules that keep them in range: what the dialogs show and return, without a window,
// so that the station's dialogs and zemctl's options mean the same.

#include <cstdint>
#include <string>

namespace zem::engine {

// Error insertion: what is damaged, how much at a time and how often. number and repeatAfter are
// unsigned 32-bit all the way from the dialog to the settings and the decoder (64-bit there): a
// value of 2^31 or more must not turn negative.
struct ErrorInsertionValues {
    static constexpr int kModeBit = 1;
    static constexpr int kModeByte = 2;
    static constexpr int kModePacket = 3;
    static constexpr std::uint32_t kCountMin = 1;
    static constexpr std::uint32_t kCountMax = 4'294'967'295u;

    int mode = kModeBit;
    std::uint32_t number = 1;           // errors per burst
    std::uint32_t repeatAfter = 1'000'000; // distance, in units of the mode

    // A count typed as decimal digits, kept within kCountMin..kCountMax (no digits: kCountMin).
    static std::uint32_t parseCount(const std::string& text);
    static int clampMode(int mode);
};

// The played part of the file in percent, as the sub-range dialog shows it: start 0..99,
// stop 1..100, start always below stop. The tab keeps it in permille (× 10).
class SubRange {
public:
    static constexpr int kStartMax = 99;
    static constexpr int kStopMin = 1;
    static constexpr int kStopMax = 100;

    // Clamped; a stop not above start is moved to start + 1.
    SubRange(int startPercent, int stopPercent);
    static SubRange fromPermille(int startPermille, int stopPermille);

    // Keeps the value in its range; when start reaches stop, stop moves to start + 1.
    void setStart(int percent);
    // Keeps the value in its range; when stop reaches start, start moves to stop − 1.
    void setStop(int percent);
    // The whole file: 0..100.
    void reset();

    int start() const { return m_start; }
    int stop() const { return m_stop; }
    int startPermille() const { return m_start * 10; }
    int stopPermille() const { return m_stop * 10; }

private:
    int m_start = 0;
    int m_stop = kStopMax;
};

// A calendar date and time of day, in UTC.
struct CalendarTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CalendarTime&) const = default;
};

// Where the TOT/TDT restamping starts. The tables carry UTC, so every conversion here is UTC:
// what the pickers show is what goes into the stream, whatever the PC's time zone.
class TotTdtStartTime {
public:
    static constexpr int kModeFileTime = 0;    // "&Original file time"
    static constexpr int kModeCurrentTime = 1; // "&Current time"
    static constexpr int kModeGivenTime = 2;   // "&Specifyed time"

    // What the pickers show: the file's own time in mode 0, now + offset otherwise.
    static std::int64_t shownTime(int mode, std::int64_t fileTime, std::int64_t now, std::int64_t offset);
    // The offset the dialog returns: the picked time − now in mode 2, 0 in the other modes.
    static std::int64_t offsetFor(int mode, const CalendarTime& picked, std::int64_t now);

    static CalendarTime toCalendar(std::int64_t utcSeconds);
    static std::int64_t toSeconds(const CalendarTime& utc);

    static int clampMode(int mode);
};

}  // namespace zem::engine
