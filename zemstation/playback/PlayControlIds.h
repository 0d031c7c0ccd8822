#pragma once

// The numbers of the "Play" page's controls (dialog 130). No Qt.

#include "zemstation/core/PageControlIds.h"

namespace zem::playback::ids {

// The controls both pages have: playback::ids::kOpen is core::ids::kOpen.
using namespace core::ids;

inline constexpr int kNetworkOpen = 1009;          // "Open": open the network input
inline constexpr int kPacketSize188 = 1015;        // "1&88 byte"
inline constexpr int kPacketSize188Plus16 = 1016;  // "188+1&6 byte"
inline constexpr int kPlayTime = 1020;             // time played
inline constexpr int kLoopCount = 1021;            // passes played, beside "&Loop:"
inline constexpr int kStreamTime = 1022;           // stream time
inline constexpr int kPause = 1024;                // pause
inline constexpr int kFileBitrate = 1026;          // "&File:" bitrate edit
inline constexpr int kDefaultBitrates = 1027;      // "D&efault"
inline constexpr int kPacketSize204 = 1028;        // "&204 byte"
inline constexpr int kAdaptAll = 1029;             // "&Adapt all"
inline constexpr int kNetworkPort = 1030;          // network input port
inline constexpr int kBlanking = 1051;             // "&Blanking"
inline constexpr int kIoProcessing = 1052;         // "I/O &Processing"
inline constexpr int kDetectTrs = 1053;            // "&Detect TRS"
inline constexpr int kKindRaw = 1056;              // "R&aw Data"
inline constexpr int kKindTestPackets = 1057;      // "&Hw TP Gen"
inline constexpr int kSerial = 1075;               // "&Serial"
inline constexpr int kParallelLvds = 1076;         // "Parallel &LVDS"
inline constexpr int kIfRf = 1077;                 // "&IF and RF"
inline constexpr int kParallelTtl = 1078;          // "Parallel &TTL"
inline constexpr int kCompactFlash = 1080;         // "Comp. Flash"
inline constexpr int kT2FileGen = 1171;            // "T2 File Gen."
inline constexpr int kOutputBitrate = 1176;        // "&Out:" bitrate edit
inline constexpr int kBurstMode = 1180;            // "&Burstmode"
inline constexpr int kPcr = 1183;                  // "&PCR"
inline constexpr int kTotTdt = 1185;               // "&TOT/TDT"
inline constexpr int kErrorInsertion = 1186;       // "&Error insertion"
inline constexpr int kSubRange = 1187;             // "&Sub Range"
inline constexpr int kContinuity = 1188;           // "&Continuity"
inline constexpr int kSlider = 1191;               // play position slider
inline constexpr int kRemux = 1210;                // "&Re-mux (Hw)"
inline constexpr int kFileBitrateCaption = 1211;   // "&File:"
inline constexpr int kOutputBitrateCaption = 1212; // "&Out:"
inline constexpr int kRfCaption = 1213;            // "RF:"
inline constexpr int kBurstSize = 1217;            // burst size edit
inline constexpr int kNullPackets = 1219;          // "Null Packets"
inline constexpr int kCounterPackets = 1220;       // "Counter Packets"
inline constexpr int kBurstSizeCaption = 1221;     // "Size"
inline constexpr int kPtsDts = 1223;               // "+ DTS/PTS"
inline constexpr int kNetworkProtocol = 1297;      // network input protocol ("UDP", "RTP")
inline constexpr int kRfBitrate = 1385;            // RF bitrate text
inline constexpr int kFileSource = 1415;           // "File"
inline constexpr int kNetworkSource = 1416;        // "Network"

}  // namespace zem::playback::ids

// The controls of the playback adaptation dialogs and of the conversion dialog, each dialog's
// numbers in a namespace of its own.
namespace zem::playback::ids::errorInsertion {
inline constexpr int kMode = 1195;        // "Bit Error", "Byte Error", "Packet Error"
inline constexpr int kRepeatAfter = 1196; // "Repeate after xxx Bits / Bytes / Packets"
inline constexpr int kNumber = 1200;      // "Number of Bits / Bytes / Packets"
}  // namespace zem::playback::ids::errorInsertion

namespace zem::playback::ids::subloop {
inline constexpr int kStop = 1177;  // "Stop loop at: (%)", with its spin buttons (1202)
inline constexpr int kReset = 1203; // "Reset"
inline constexpr int kStart = 1204; // "Start loop at: (%)", with its spin buttons (1201)
}  // namespace zem::playback::ids::subloop

namespace zem::playback::ids::totTdt {
inline constexpr int kTime = 1022;        // time picker
inline constexpr int kDate = 1198;        // date picker
inline constexpr int kFileTime = 1209;    // "&Original file time"
inline constexpr int kCurrentTime = 1210; // "&Current time"
inline constexpr int kGivenTime = 1211;   // "&Specifyed time"
}  // namespace zem::playback::ids::totTdt

namespace zem::playback::ids::convert {
inline constexpr int kProgress = 1233; // progress bar
}  // namespace zem::playback::ids::convert
