#include "zemstation/recording/TabDlgRecCtrls.h"

#include "zemstation/recording/RecordControlIds.h"

// The record page's control states per device type. Rows are control indexes in the order of the
// id list, columns the page modes.

namespace zem::recording {

using core::CDlgControlSet;

namespace {

using namespace ids;

constexpr int kRecIds[] = {
    kBitrate, kBitrateCaption, kOpen, kCarrierLamp,
    kCarrierCaption, kNotOnPage1097, kDataErrors, kDataErrorsCaption,
    kResetCounters, kKindDvb, kKindSmpte, kKindRaw,
    kFileName, kSerial, kParallelLvds, kParallelTtl,
    kLockLamp, kSyncLamp, kLockCaption, kLoopThroughAsi,
    kPacketSize, kPassThroughAsi, kPassThroughParallel, kPassThroughParallel2,
    kPidFiltering, kExclusive, kPidTable, kPacketSizeCaption,
    kProgress, kLoopReclocking, kSeconds, kMegabytes,
    kRecordingSizeGroup, kRecordingSize, kNotOnPage1129, kStatus,
    kSyncLoss, kSyncLossCaption, kSyncCaption, kTimeStamping,
    kFlywheel, kSmpteIoProcessing, kDisableAnalyzer, kViewer,
    kTsAnalyzer, kDvbOverIp, kHexEdit, kRfCaption,
    kRfBitrate, kRfBitrateCaption, kOptions, kRecordSelect,
    kSelectInput, kSelectPidFiltered, kSelectModulator,
};
// Device types 31.
constexpr int kRecType31[] = {
    1, 0, 0, 9, // 0 1036 bitrate value
    1, 4, 4, 9, // 1 1081 "Bit rate [Mb/s]"
    1, 1, 1, 4, // 2 1006 "Open"
    1, 1, 1, 9, // 3 1079 carrier lamp
    1, 1, 1, 9, // 4 1090 "Carrier Detect"
    0, 0, 0, 0, // 5 1097 (not on the page)
    1, 0, 0, 9, // 6 1033 data errors value
    1, 4, 4, 9, // 7 1073 "Data Errors"
    1, 0, 0, 9, // 8 1098 "x"
    1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, // 10 1055 "SMPTE"
    4, 4, 4, 4, // 11 1095 "Raw Data"
    1, 1, 1, 1, // 12 1007 file name
    1, 4, 4, 4, // 13 1017 "&Serial"
    3, 4, 4, 4, // 14 1018 "Parallel &LVDS"
    0, 0, 0, 0, // 15 1020 "Parallel &TTL"
    1, 1, 0, 9, // 16 1077 lock lamp
    1, 0, 0, 9, // 17 1078 sync lamp
    1, 1, 4, 9, // 18 1096 "Lock"
    1, 1, 1, 4, // 19 1038 "&Loop-through ASI"
    1, 0, 0, 9, // 20 1037 packet size value
    1, 0, 0, 4, // 21 1062 "&Pass Through ASI"
    0, 0, 0, 0, // 22 1063 "&Pass Through Parallel"
    0, 0, 0, 0, // 23 1064 "&Pass Through Parallel"
    1, 0, 0, 4, // 24 1080 "Enable PID &Filtering"
    1, 0, 0, 4, // 25 1084 "&Exclusive"
    1, 0, 0, 4, // 26 1056 "P&ID Table"
    1, 4, 4, 9, // 27 1082 "Packet size"
    1, 1, 1, 4, // 28 1009 progress bar
    0, 0, 0, 0, // 29 1039 "Loop &Reclocking"
    1, 1, 1, 4, // 30 1059 "Seconds"
    1, 1, 1, 4, // 31 1060 "MBytes"
    1, 1, 1, 1, // 32 1068 "Recording Size"
    1, 1, 1, 4, // 33 1032 recording size edit
    0, 0, 0, 0, // 34 1129 (not on the page)
    1, 1, 1, 1, // 35 1128 "No errors detected"
    1, 0, 0, 9, // 36 1035 sync loss value
    1, 4, 4, 9, // 37 1072 "Sync Loss"
    1, 4, 4, 9, // 38 1083 "Sync"
    1, 4, 4, 4, // 39 1041 "&Time Stamping"
    0, 1, 0, 4, // 40 1235 "Flywheel Enable"
    0, 1, 0, 4, // 41 1236 "IO Processing"
    1, 0, 0, 4, // 42 1309 "Disable Analyzer"
    1, 0, 0, 4, // 43 1169 "Viewer"
    1, 0, 0, 4, // 44 1168 "Ts Analyzer"
    1, 0, 0, 4, // 45 1170 "DVB over IP"
    1, 0, 0, 4, // 46 1167 "HexEdit"
    0, 0, 0, 0, // 47 1215 "RF:"
    0, 0, 0, 0, // 48 1386 RF bitrate text
    0, 0, 0, 0, // 49 1387 "Bitrate"
    0, 1, 0, 9, // 50 1388 "Options"
    1, 1, 1, 1, // 51 1391 "Record Select"
    1, 1, 1, 4, // 52 1411 "Input"
    0, 0, 0, 0, // 53 1412 "PID Filterred"
    0, 0, 0, 0, // 54 1413 "Modulator"
};
// Device types 44/52.
constexpr int kRecType44And52[] = {
    1, 4, 4, 9, // 0 1036 bitrate value
    1, 4, 4, 9, // 1 1081 "Bit rate [Mb/s]"
    1, 4, 4, 4, // 2 1006 "Open"
    1, 4, 4, 9, // 3 1079 carrier lamp
    1, 4, 4, 9, // 4 1090 "Carrier Detect"
    0, 0, 0, 0, // 5 1097 (not on the page)
    1, 0, 0, 9, // 6 1033 data errors value
    1, 4, 4, 9, // 7 1073 "Data Errors"
    1, 0, 0, 9, // 8 1098 "x"
    1, 4, 4, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, // 10 1055 "SMPTE"
    4, 4, 4, 4, // 11 1095 "Raw Data"
    1, 4, 4, 1, // 12 1007 file name
    1, 4, 4, 4, // 13 1017 "&Serial"
    0, 0, 0, 0, // 14 1018 "Parallel &LVDS"
    0, 0, 0, 0, // 15 1020 "Parallel &TTL"
    1, 0, 0, 9, // 16 1077 lock lamp
    1, 0, 0, 9, // 17 1078 sync lamp
    1, 0, 0, 9, // 18 1096 "Lock"
    0, 0, 0, 0, // 19 1038 "&Loop-through ASI"
    1, 0, 0, 9, // 20 1037 packet size value
    0, 0, 0, 0, // 21 1062 "&Pass Through ASI"
    0, 0, 0, 0, // 22 1063 "&Pass Through Parallel"
    0, 0, 0, 0, // 23 1064 "&Pass Through Parallel"
    1, 0, 0, 4, // 24 1080 "Enable PID &Filtering"
    1, 0, 0, 4, // 25 1084 "&Exclusive"
    1, 0, 0, 4, // 26 1056 "P&ID Table"
    1, 4, 4, 9, // 27 1082 "Packet size"
    1, 4, 4, 4, // 28 1009 progress bar
    0, 0, 0, 0, // 29 1039 "Loop &Reclocking"
    1, 4, 4, 4, // 30 1059 "Seconds"
    1, 4, 4, 4, // 31 1060 "MBytes"
    1, 4, 4, 1, // 32 1068 "Recording Size"
    1, 4, 4, 4, // 33 1032 recording size edit
    0, 0, 0, 0, // 34 1129 (not on the page)
    1, 1, 1, 1, // 35 1128 "No errors detected"
    1, 0, 0, 9, // 36 1035 sync loss value
    1, 4, 4, 9, // 37 1072 "Sync Loss"
    1, 4, 4, 9, // 38 1083 "Sync"
    1, 4, 4, 4, // 39 1041 "&Time Stamping"
    0, 0, 0, 4, // 40 1235 "Flywheel Enable"
    0, 0, 0, 4, // 41 1236 "IO Processing"
    1, 0, 0, 4, // 42 1309 "Disable Analyzer"
    1, 0, 0, 4, // 43 1169 "Viewer"
    1, 0, 0, 4, // 44 1168 "Ts Analyzer"
    1, 0, 0, 4, // 45 1170 "DVB over IP"
    1, 0, 0, 4, // 46 1167 "HexEdit"
    1, 0, 0, 9, // 47 1215 "RF:"
    1, 0, 0, 9, // 48 1386 RF bitrate text
    1, 0, 0, 9, // 49 1387 "Bitrate"
    0, 1, 0, 9, // 50 1388 "Options"
    1, 1, 1, 1, // 51 1391 "Record Select"
    1, 1, 1, 4, // 52 1411 "Input"
    0, 0, 0, 0, // 53 1412 "PID Filterred"
    0, 0, 0, 0, // 54 1413 "Modulator"
};
// Device types 61/63.
constexpr int kRecType61And63[] = {
    1, 4, 4, 9, // 0 1036 bitrate value
    1, 4, 4, 9, // 1 1081 "Bit rate [Mb/s]"
    1, 4, 4, 4, // 2 1006 "Open"
    1, 4, 4, 9, // 3 1079 carrier lamp
    1, 4, 4, 9, // 4 1090 "Carrier Detect"
    0, 0, 0, 0, // 5 1097 (not on the page)
    1, 0, 0, 9, // 6 1033 data errors value
    1, 4, 4, 9, // 7 1073 "Data Errors"
    1, 0, 0, 9, // 8 1098 "x"
    1, 4, 4, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, // 10 1055 "SMPTE"
    4, 4, 4, 4, // 11 1095 "Raw Data"
    1, 4, 4, 1, // 12 1007 file name
    1, 4, 4, 4, // 13 1017 "&Serial"
    4, 4, 4, 4, // 14 1018 "Parallel &LVDS"
    0, 0, 0, 0, // 15 1020 "Parallel &TTL"
    1, 0, 0, 9, // 16 1077 lock lamp
    1, 0, 0, 9, // 17 1078 sync lamp
    1, 0, 0, 9, // 18 1096 "Lock"
    1, 1, 1, 1, // 19 1038 "&Loop-through ASI"
    1, 0, 0, 9, // 20 1037 packet size value
    1, 0, 0, 4, // 21 1062 "&Pass Through ASI"
    0, 0, 0, 0, // 22 1063 "&Pass Through Parallel"
    0, 0, 0, 0, // 23 1064 "&Pass Through Parallel"
    1, 0, 0, 4, // 24 1080 "Enable PID &Filtering"
    1, 0, 0, 4, // 25 1084 "&Exclusive"
    1, 0, 0, 4, // 26 1056 "P&ID Table"
    1, 4, 4, 9, // 27 1082 "Packet size"
    1, 4, 4, 4, // 28 1009 progress bar
    0, 0, 0, 0, // 29 1039 "Loop &Reclocking"
    1, 4, 4, 4, // 30 1059 "Seconds"
    1, 4, 4, 4, // 31 1060 "MBytes"
    1, 4, 4, 1, // 32 1068 "Recording Size"
    1, 4, 4, 4, // 33 1032 recording size edit
    0, 0, 0, 0, // 34 1129 (not on the page)
    1, 1, 1, 1, // 35 1128 "No errors detected"
    1, 0, 0, 9, // 36 1035 sync loss value
    1, 4, 4, 9, // 37 1072 "Sync Loss"
    1, 4, 4, 9, // 38 1083 "Sync"
    1, 4, 4, 4, // 39 1041 "&Time Stamping"
    0, 0, 0, 4, // 40 1235 "Flywheel Enable"
    0, 0, 0, 4, // 41 1236 "IO Processing"
    1, 0, 0, 4, // 42 1309 "Disable Analyzer"
    1, 0, 0, 4, // 43 1169 "Viewer"
    1, 0, 0, 4, // 44 1168 "Ts Analyzer"
    1, 0, 0, 4, // 45 1170 "DVB over IP"
    1, 0, 0, 4, // 46 1167 "HexEdit"
    1, 0, 0, 9, // 47 1215 "RF:"
    1, 0, 0, 9, // 48 1386 RF bitrate text
    1, 0, 0, 9, // 49 1387 "Bitrate"
    0, 1, 0, 9, // 50 1388 "Options"
    1, 1, 1, 1, // 51 1391 "Record Select"
    1, 1, 1, 4, // 52 1411 "Input"
    1, 0, 0, 4, // 53 1412 "PID Filterred"
    1, 0, 0, 4, // 54 1413 "Modulator"
};
// Device types 70.
constexpr int kRecType70[] = {
    1, 0, 0, 9, // 0 1036 bitrate value
    1, 4, 4, 9, // 1 1081 "Bit rate [Mb/s]"
    1, 1, 1, 4, // 2 1006 "Open"
    1, 1, 1, 9, // 3 1079 carrier lamp
    1, 1, 1, 9, // 4 1090 "Carrier Detect"
    0, 0, 0, 0, // 5 1097 (not on the page)
    1, 0, 0, 9, // 6 1033 data errors value
    1, 4, 4, 9, // 7 1073 "Data Errors"
    1, 0, 0, 9, // 8 1098 "x"
    1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, // 10 1055 "SMPTE"
    4, 4, 4, 4, // 11 1095 "Raw Data"
    1, 1, 1, 1, // 12 1007 file name
    1, 1, 4, 4, // 13 1017 "&Serial"
    1, 1, 4, 4, // 14 1018 "Parallel &LVDS"
    0, 0, 0, 0, // 15 1020 "Parallel &TTL"
    1, 1, 0, 9, // 16 1077 lock lamp
    1, 0, 0, 9, // 17 1078 sync lamp
    1, 1, 4, 9, // 18 1096 "Lock"
    0, 0, 0, 0, // 19 1038 "&Loop-through ASI"
    1, 0, 0, 9, // 20 1037 packet size value
    1, 0, 0, 4, // 21 1062 "&Pass Through ASI"
    0, 0, 0, 0, // 22 1063 "&Pass Through Parallel"
    0, 0, 0, 0, // 23 1064 "&Pass Through Parallel"
    1, 0, 0, 4, // 24 1080 "Enable PID &Filtering"
    1, 0, 0, 4, // 25 1084 "&Exclusive"
    1, 0, 0, 4, // 26 1056 "P&ID Table"
    1, 4, 4, 9, // 27 1082 "Packet size"
    1, 1, 1, 4, // 28 1009 progress bar
    0, 0, 0, 0, // 29 1039 "Loop &Reclocking"
    1, 1, 1, 4, // 30 1059 "Seconds"
    1, 1, 1, 4, // 31 1060 "MBytes"
    1, 1, 1, 1, // 32 1068 "Recording Size"
    1, 1, 1, 4, // 33 1032 recording size edit
    0, 0, 0, 0, // 34 1129 (not on the page)
    1, 1, 1, 1, // 35 1128 "No errors detected"
    1, 0, 0, 9, // 36 1035 sync loss value
    1, 4, 4, 9, // 37 1072 "Sync Loss"
    1, 4, 4, 9, // 38 1083 "Sync"
    1, 4, 4, 4, // 39 1041 "&Time Stamping"
    0, 0, 0, 4, // 40 1235 "Flywheel Enable"
    0, 0, 0, 4, // 41 1236 "IO Processing"
    1, 0, 0, 4, // 42 1309 "Disable Analyzer"
    1, 0, 0, 4, // 43 1169 "Viewer"
    1, 0, 0, 4, // 44 1168 "Ts Analyzer"
    1, 0, 0, 4, // 45 1170 "DVB over IP"
    1, 1, 0, 4, // 46 1167 "HexEdit"
    0, 0, 0, 0, // 47 1215 "RF:"
    0, 0, 0, 0, // 48 1386 RF bitrate text
    0, 0, 0, 0, // 49 1387 "Bitrate"
    0, 1, 0, 9, // 50 1388 "Options"
    1, 1, 1, 1, // 51 1391 "Record Select"
    1, 1, 1, 4, // 52 1411 "Input"
    0, 0, 0, 0, // 53 1412 "PID Filterred"
    0, 0, 0, 0, // 54 1413 "Modulator"
};
// Device types 255.
constexpr int kRecType255[] = {
    1, 0, 1, 9, // 0 1036 bitrate value
    1, 4, 1, 9, // 1 1081 "Bit rate [Mb/s]"
    1, 1, 1, 4, // 2 1006 "Open"
    1, 1, 1, 9, // 3 1079 carrier lamp
    1, 1, 1, 9, // 4 1090 "Carrier Detect"
    0, 0, 0, 0, // 5 1097 (not on the page)
    1, 0, 0, 9, // 6 1033 data errors value
    1, 4, 4, 9, // 7 1073 "Data Errors"
    1, 0, 0, 9, // 8 1098 "x"
    1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, // 10 1055 "SMPTE"
    4, 4, 4, 4, // 11 1095 "Raw Data"
    1, 1, 1, 1, // 12 1007 file name
    1, 1, 1, 4, // 13 1017 "&Serial"
    1, 1, 3, 4, // 14 1018 "Parallel &LVDS"
    0, 0, 0, 0, // 15 1020 "Parallel &TTL"
    1, 1, 1, 9, // 16 1077 lock lamp
    1, 0, 0, 9, // 17 1078 sync lamp
    1, 1, 1, 9, // 18 1096 "Lock"
    1, 1, 1, 4, // 19 1038 "&Loop-through ASI"
    1, 0, 0, 9, // 20 1037 packet size value
    1, 1, 1, 4, // 21 1062 "&Pass Through ASI"
    1, 1, 3, 4, // 22 1063 "&Pass Through Parallel"
    0, 0, 0, 0, // 23 1064 "&Pass Through Parallel"
    1, 0, 0, 4, // 24 1080 "Enable PID &Filtering"
    1, 0, 0, 4, // 25 1084 "&Exclusive"
    1, 0, 0, 4, // 26 1056 "P&ID Table"
    1, 4, 4, 9, // 27 1082 "Packet size"
    1, 1, 1, 4, // 28 1009 progress bar
    1, 1, 1, 4, // 29 1039 "Loop &Reclocking"
    1, 1, 1, 4, // 30 1059 "Seconds"
    1, 1, 1, 4, // 31 1060 "MBytes"
    1, 1, 1, 1, // 32 1068 "Recording Size"
    1, 1, 1, 4, // 33 1032 recording size edit
    0, 0, 0, 0, // 34 1129 (not on the page)
    1, 1, 1, 1, // 35 1128 "No errors detected"
    1, 0, 0, 9, // 36 1035 sync loss value
    1, 4, 4, 9, // 37 1072 "Sync Loss"
    1, 4, 4, 9, // 38 1083 "Sync"
    1, 4, 4, 4, // 39 1041 "&Time Stamping"
    0, 1, 0, 4, // 40 1235 "Flywheel Enable"
    0, 1, 0, 4, // 41 1236 "IO Processing"
    1, 0, 0, 4, // 42 1309 "Disable Analyzer"
    1, 0, 0, 4, // 43 1169 "Viewer"
    1, 0, 0, 4, // 44 1168 "Ts Analyzer"
    1, 0, 0, 4, // 45 1170 "DVB over IP"
    1, 0, 0, 4, // 46 1167 "HexEdit"
    0, 0, 0, 0, // 47 1215 "RF:"
    0, 0, 0, 0, // 48 1386 RF bitrate text
    0, 0, 0, 0, // 49 1387 "Bitrate"
    0, 1, 0, 9, // 50 1388 "Options"
    1, 1, 1, 1, // 51 1391 "Record Select"
    1, 1, 1, 4, // 52 1411 "Input"
    0, 0, 0, 0, // 53 1412 "PID Filterred"
    0, 0, 0, 0, // 54 1413 "Modulator"
};

const CDlgControlSet::TypeTable& typeTable()
{
    static const CDlgControlSet::TypeTable table = CTabDlgRecCtrls::makeTypeTable({
        {{31}, kRecType31},
        {{44, 52}, kRecType44And52},
        {{61, 63}, kRecType61And63},
        {{70}, kRecType70},
        {{CDlgControlSet::kDemoTypeCode}, kRecType255},
    });
    return table;
}

} // namespace

CTabDlgRecCtrls::CTabDlgRecCtrls() : ControlSetTable(kRecIds, typeTable()) {}

}  // namespace zem::recording
