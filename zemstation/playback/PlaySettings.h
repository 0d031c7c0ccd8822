#pragma once

#include "zemstation/core/Settings.h"

#include <QString>

#include <cstdint>

namespace zem::playback {

// Section "Play" of the profile: read when the playback page is created; written when a file is
// examined, when a play starts and when the page is destroyed.
struct PlaySettings {
    static constexpr char kSection[] = "Play";

    int subloopEnable = 0;
    int subloopStart = 0;    // permille 0..990
    int subloopEnd = 1000;   // permille 10..1000, above subloopStart
    QString file;
    int playInvalidFile = 1;
    int fileLoopEnable = 0;
    int errorInsertionEnable = 0;
    int errorInsertionMode = 1; // 1 bit, 2 byte, 3 packet
    std::uint32_t errorInsertionNumberOf = 1;
    std::uint32_t errorInsertionRepeatAfter = 1000000;
    int totTdtEnable = 0;
    int totTdtTimeType = 0;  // 0 file time, 1 current time, 2 given time
    int totTdtOffset = 0;    // low 32 bits of the 64-bit offset
    int adaptionsPcrRestamp = 0;
    int adaptionsContRestamp = 0;
    int fileNetworkMode = 0; // 0 file, 1 network
    int networkPort = 1234;
    int networkType = 1;     // 0 "UDP", 1 "RTP"
    std::uint32_t networkAddress = 0;  // where the network input listens; 0 every local address
    QString networkInterface;          // the interface a multicast group is joined on

    // The key holds the low 32 bits of the 64-bit offset; read back, they give the offset again for
    // anything within ±68 years.
    void setTotTdtOffset(std::int64_t seconds)
    {
        totTdtOffset = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)));
    }

    static PlaySettings read(core::StationSettings& settings);
    void write(core::StationSettings& settings) const;
};

}  // namespace zem::playback
