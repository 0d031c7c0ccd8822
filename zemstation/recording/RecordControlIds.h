#pragma once

// The numbers of the "Record" page's controls (dialog 129). No Qt.

#include "zemstation/core/PageControlIds.h"

namespace zem::recording::ids {

// The controls both pages have: recording::ids::kOpen is core::ids::kOpen.
using namespace core::ids;

inline constexpr int kProgress = 1009;             // progress bar
inline constexpr int kSerial = 1017;               // "&Serial"
inline constexpr int kParallelLvds = 1018;         // "Parallel &LVDS" ("Comp. Flash" on boards with a card slot)
inline constexpr int kParallelTtl = 1020;          // "Parallel &TTL"
inline constexpr int kRecordingSize = 1032;        // recording size edit
inline constexpr int kDataErrors = 1033;           // data errors value
inline constexpr int kSyncLoss = 1035;             // sync loss value
inline constexpr int kBitrate = 1036;              // bitrate value
inline constexpr int kPacketSize = 1037;           // packet size value
inline constexpr int kLoopThroughAsi = 1038;       // "&Loop-through ASI"
inline constexpr int kLoopReclocking = 1039;       // "Loop &Reclocking"
inline constexpr int kTimeStamping = 1041;         // "&Time Stamping"
inline constexpr int kRecordedSize = 1046;         // size written
inline constexpr int kRecordedTime = 1047;         // time recorded
inline constexpr int kPidTable = 1056;             // "P&ID Table"
inline constexpr int kSeconds = 1059;              // "Seconds"
inline constexpr int kMegabytes = 1060;            // "MBytes"
inline constexpr int kPassThroughAsi = 1062;       // "&Pass Through ASI"
inline constexpr int kPassThroughParallel = 1063;  // "&Pass Through Parallel"
inline constexpr int kPassThroughParallel2 = 1064; // "&Pass Through Parallel", the second box
inline constexpr int kRecordingSizeGroup = 1068;   // "Recording Size"
inline constexpr int kSyncLossCaption = 1072;      // "Sync Loss"
inline constexpr int kDataErrorsCaption = 1073;    // "Data Errors"
inline constexpr int kLockLamp = 1077;             // lock lamp
inline constexpr int kSyncLamp = 1078;             // sync lamp
inline constexpr int kCarrierLamp = 1079;          // carrier lamp
inline constexpr int kPidFiltering = 1080;         // "Enable PID &Filtering"
inline constexpr int kBitrateCaption = 1081;       // "Bit rate [Mb/s]"
inline constexpr int kPacketSizeCaption = 1082;    // "Packet size"
inline constexpr int kSyncCaption = 1083;          // "Sync"
inline constexpr int kExclusive = 1084;            // "&Exclusive"
inline constexpr int kCarrierCaption = 1090;       // "Carrier Detect"
inline constexpr int kKindRaw = 1095;              // "Raw Data"
inline constexpr int kLockCaption = 1096;          // "Lock"
inline constexpr int kNotOnPage1097 = 1097;        // in the control set only; the page has no such control
inline constexpr int kResetCounters = 1098;        // "x"
inline constexpr int kNotOnPage1129 = 1129;        // in the control set only; the page has no such control
inline constexpr int kMonitor = 1205;              // "II": monitor the input
inline constexpr int kRfCaption = 1215;            // "RF:"
inline constexpr int kFlywheel = 1235;             // "Flywheel Enable"
inline constexpr int kSmpteIoProcessing = 1236;    // "IO Processing"
inline constexpr int kBitrateError = 1237;         // bitrate error text
inline constexpr int kNoPcr = 1308;                // "No PCR found in the Transport stream !"
inline constexpr int kDisableAnalyzer = 1309;      // "Disable Analyzer"
inline constexpr int kLoopCountSpin = 1314;        // loop count spin
inline constexpr int kLoopCount = 1340;            // loop count
inline constexpr int kRfBitrate = 1386;            // RF bitrate text
inline constexpr int kRfBitrateCaption = 1387;     // "Bitrate"
inline constexpr int kOptions = 1388;              // "Options"
inline constexpr int kRecordSelect = 1391;         // "Record Select"
inline constexpr int kSelectInput = 1411;          // "Input"
inline constexpr int kSelectPidFiltered = 1412;    // "PID Filterred"
inline constexpr int kSelectModulator = 1413;      // "Modulator"

}  // namespace zem::recording::ids
