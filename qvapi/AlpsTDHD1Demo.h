#pragma once

// The demo board's simulated Alps TDHD1 terrestrial tuner: always locked on a QAM 64, 8k, 7/8
// signal at the frequency it was last tuned to (474 MHz before that), with a constellation that
// wanders a little on every call. It answers the receiver commands and -95 for the rest.

#include "qvapi/DvbSource.h"
#include "qvapi/DvbSourceRecords.h"

#include <array>

class QVAPI_API CAlpsTDHD1Demo : public CDvbSource {
public:
    static constexpr std::size_t kConstellationPoints = 40;

    std::int32_t command(std::uint32_t command, void* record) override;

    static DVBSOURCEDESCRIPTION description();

private:
    void refreshConstellation();

    // Until it is first tuned the tuner sits where the terrestrial page starts (474 MHz): the page
    // applies what command 36 reports, and a frequency of 0 would be refused as out of range.
    static constexpr std::uint32_t kStartFrequency = 474000000;

    std::uint32_t m_frequency = kStartFrequency;
    std::array<CONSTELLATIONPOINT, kConstellationPoints> m_points{};
    std::int16_t m_wander = -200;
};
