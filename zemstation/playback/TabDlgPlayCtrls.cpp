#include "zemstation/playback/TabDlgPlayCtrls.h"

#include "zemstation/playback/PlayControlIds.h"

// The playback page's control states per device type. Rows are control indexes in the order of the
// id list, columns the page modes.

namespace zem::playback {

using core::CDlgControlSet;

namespace {

using namespace ids;

constexpr int kPlayIds[] = {
    kStatus, kHexEdit, kLoop, kStart,
    kPause, kStop, kSlider, kOpen,
    kFileName, kKindDvb, kKindSmpte, kKindRaw,
    kKindTestPackets, kSerial, kParallelLvds, kParallelTtl,
    kIfRf, kPacketSize188, kPacketSize188Plus16, kPacketSize204,
    kPcr, kPtsDts, kTotTdt, kContinuity,
    kAdaptAll, kErrorInsertion, kSubRange, kOutputBitrateCaption,
    kFileBitrateCaption, kRemux, kFileBitrate, kOutputBitrate,
    kDefaultBitrates, kBurstMode, kBurstSizeCaption, kBurstSize,
    kBlanking, kIoProcessing, kDetectTrs, kNullPackets,
    kCounterPackets, kViewer, kTsAnalyzer, kDvbOverIp,
    kCompactFlash, kRfCaption, kRfBitrate, kT2FileGen,
};
// Device types 31.
constexpr int kPlayType31[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 1, 1, 1, 4, // 1 1167 "HexEdit"
    1, 1, 1, 4, 9, // 2 1014 "&Loop:"
    1, 1, 1, 4, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    4, 4, 4, 4, 1, // 5 1019 "[]"
    1, 1, 1, 4, 1, // 6 1191 slider
    1, 1, 1, 4, 4, // 7 1006 "Open"
    1, 1, 1, 1, 1, // 8 1007 file name
    1, 1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 4, 4, 4, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    1, 1, 1, 1, 1, // 13 1075 "&Serial"
    3, 4, 4, 4, 4, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    0, 0, 0, 0, 0, // 16 1077 "&IF and RF"
    9, 0, 0, 1, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 1, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 4, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    1, 0, 1, 1, 9, // 27 1212 "&Out:"
    1, 0, 1, 0, 9, // 28 1211 "&File:"
    1, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 1, 0, 9, // 30 1026 file bitrate edit
    2, 0, 3, 1, 9, // 31 1176 output bitrate edit
    1, 0, 3, 1, 9, // 32 1027 "D&efault"
    1, 0, 0, 0, 9, // 33 1180 "&Burstmode"
    1, 0, 0, 0, 9, // 34 1221 "Size"
    9, 0, 0, 0, 9, // 35 1217 burst size edit
    0, 1, 0, 0, 4, // 36 1051 "&Blanking"
    0, 1, 0, 0, 4, // 37 1052 "I/O &Processing"
    0, 1, 0, 0, 4, // 38 1053 "&Detect TRS"
    0, 0, 0, 1, 4, // 39 1219 "Null Packets"
    0, 0, 0, 1, 4, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    0, 0, 0, 0, 0, // 44 1080 "Comp. Flash"
    0, 0, 0, 0, 0, // 45 1213 "RF:"
    0, 0, 0, 0, 0, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};
// Device types 44/52.
constexpr int kPlayType44And52[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 4, 4, 4, 4, // 1 1167 "HexEdit"
    1, 4, 4, 4, 1, // 2 1014 "&Loop:"
    1, 4, 4, 4, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    4, 4, 4, 4, 1, // 5 1019 "[]"
    1, 4, 4, 4, 1, // 6 1191 slider
    1, 4, 4, 4, 4, // 7 1006 "Open"
    1, 4, 4, 4, 1, // 8 1007 file name
    1, 4, 4, 4, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 4, 4, 4, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    0, 0, 0, 0, 0, // 13 1075 "&Serial"
    0, 0, 0, 0, 0, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    3, 3, 3, 3, 3, // 16 1077 "&IF and RF"
    9, 0, 0, 0, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 0, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 0, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    0, 0, 0, 0, 0, // 27 1212 "&Out:"
    1, 0, 1, 0, 9, // 28 1211 "&File:"
    0, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 1, 0, 9, // 30 1026 file bitrate edit
    0, 0, 0, 0, 0, // 31 1176 output bitrate edit
    1, 0, 3, 1, 9, // 32 1027 "D&efault"
    4, 0, 0, 0, 4, // 33 1180 "&Burstmode"
    4, 0, 0, 0, 4, // 34 1221 "Size"
    4, 0, 0, 0, 4, // 35 1217 burst size edit
    0, 0, 0, 0, 0, // 36 1051 "&Blanking"
    0, 0, 0, 0, 0, // 37 1052 "I/O &Processing"
    0, 0, 0, 0, 0, // 38 1053 "&Detect TRS"
    0, 0, 0, 0, 0, // 39 1219 "Null Packets"
    0, 0, 0, 0, 0, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    0, 0, 0, 0, 0, // 44 1080 "Comp. Flash"
    1, 1, 1, 1, 1, // 45 1213 "RF:"
    3, 3, 3, 3, 3, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};
// Device types 61/63.
constexpr int kPlayType61And63[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 4, 1, 4, 4, // 1 1167 "HexEdit"
    1, 4, 1, 4, 1, // 2 1014 "&Loop:"
    1, 4, 1, 4, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    4, 4, 3, 4, 1, // 5 1019 "[]"
    1, 4, 1, 4, 1, // 6 1191 slider
    1, 4, 1, 4, 4, // 7 1006 "Open"
    1, 4, 1, 4, 1, // 8 1007 file name
    1, 1, 4, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 1, 1, 1, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    1, 4, 0, 4, 1, // 13 1075 "&Serial"
    0, 0, 4, 0, 0, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    3, 3, 3, 3, 3, // 16 1077 "&IF and RF"
    9, 0, 0, 0, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 0, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 0, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    0, 0, 0, 0, 0, // 27 1212 "&Out:"
    1, 0, 0, 0, 9, // 28 1211 "&File:"
    0, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 0, 0, 9, // 30 1026 file bitrate edit
    0, 0, 0, 0, 0, // 31 1176 output bitrate edit
    1, 0, 0, 1, 9, // 32 1027 "D&efault"
    4, 0, 0, 0, 4, // 33 1180 "&Burstmode"
    4, 0, 0, 0, 4, // 34 1221 "Size"
    4, 0, 0, 0, 4, // 35 1217 burst size edit
    0, 0, 0, 0, 0, // 36 1051 "&Blanking"
    0, 0, 0, 0, 0, // 37 1052 "I/O &Processing"
    0, 0, 0, 0, 0, // 38 1053 "&Detect TRS"
    0, 0, 0, 0, 0, // 39 1219 "Null Packets"
    0, 0, 0, 0, 0, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    0, 0, 0, 0, 0, // 44 1080 "Comp. Flash"
    1, 1, 0, 1, 1, // 45 1213 "RF:"
    3, 3, 0, 3, 3, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};
// Device types 66/67.
constexpr int kPlayType66And67[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 4, 1, 4, 4, // 1 1167 "HexEdit"
    1, 4, 1, 4, 1, // 2 1014 "&Loop:"
    1, 4, 1, 4, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    4, 4, 4, 4, 1, // 5 1019 "[]"
    1, 4, 1, 4, 1, // 6 1191 slider
    1, 4, 1, 4, 4, // 7 1006 "Open"
    1, 4, 1, 4, 1, // 8 1007 file name
    1, 1, 4, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 1, 1, 1, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    0, 0, 0, 0, 0, // 13 1075 "&Serial"
    0, 0, 0, 0, 0, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    3, 3, 3, 3, 3, // 16 1077 "&IF and RF"
    9, 0, 0, 0, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 0, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 0, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    0, 0, 0, 0, 0, // 27 1212 "&Out:"
    1, 0, 0, 0, 9, // 28 1211 "&File:"
    0, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 0, 0, 9, // 30 1026 file bitrate edit
    0, 0, 0, 0, 0, // 31 1176 output bitrate edit
    1, 0, 0, 1, 9, // 32 1027 "D&efault"
    4, 0, 0, 0, 4, // 33 1180 "&Burstmode"
    4, 0, 0, 0, 4, // 34 1221 "Size"
    4, 0, 0, 0, 4, // 35 1217 burst size edit
    0, 0, 0, 0, 0, // 36 1051 "&Blanking"
    0, 0, 0, 0, 0, // 37 1052 "I/O &Processing"
    0, 0, 0, 0, 0, // 38 1053 "&Detect TRS"
    0, 0, 0, 0, 0, // 39 1219 "Null Packets"
    0, 0, 0, 0, 0, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    0, 0, 0, 0, 0, // 44 1080 "Comp. Flash"
    1, 1, 0, 1, 1, // 45 1213 "RF:"
    3, 3, 0, 3, 3, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};
// Device types 70.
constexpr int kPlayType70[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 1, 1, 1, 4, // 1 1167 "HexEdit"
    1, 1, 1, 4, 9, // 2 1014 "&Loop:"
    1, 1, 1, 4, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    4, 4, 4, 4, 1, // 5 1019 "[]"
    1, 1, 1, 4, 1, // 6 1191 slider
    1, 1, 1, 4, 4, // 7 1006 "Open"
    1, 1, 1, 1, 1, // 8 1007 file name
    1, 1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 4, 4, 4, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    1, 1, 1, 1, 1, // 13 1075 "&Serial"
    0, 0, 0, 0, 0, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    0, 0, 0, 0, 0, // 16 1077 "&IF and RF"
    9, 0, 0, 1, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 1, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 4, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    1, 0, 1, 1, 9, // 27 1212 "&Out:"
    1, 0, 1, 0, 9, // 28 1211 "&File:"
    1, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 1, 0, 9, // 30 1026 file bitrate edit
    2, 0, 3, 1, 9, // 31 1176 output bitrate edit
    1, 0, 3, 1, 9, // 32 1027 "D&efault"
    1, 0, 0, 0, 9, // 33 1180 "&Burstmode"
    1, 0, 0, 0, 9, // 34 1221 "Size"
    9, 0, 0, 0, 9, // 35 1217 burst size edit
    0, 0, 0, 0, 4, // 36 1051 "&Blanking"
    0, 0, 0, 0, 4, // 37 1052 "I/O &Processing"
    0, 0, 0, 0, 4, // 38 1053 "&Detect TRS"
    0, 0, 0, 1, 4, // 39 1219 "Null Packets"
    0, 0, 0, 1, 4, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    1, 1, 1, 1, 1, // 44 1080 "Comp. Flash"
    0, 0, 0, 0, 0, // 45 1213 "RF:"
    0, 0, 0, 0, 0, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};
// Device types 255.
constexpr int kPlayType255[] = {
    1, 1, 1, 1, 1, // 0 1128 "No errors detected"
    1, 1, 1, 1, 4, // 1 1167 "HexEdit"
    1, 1, 1, 1, 1, // 2 1014 "&Loop:"
    1, 1, 1, 1, 4, // 3 1011 ">"
    4, 4, 4, 4, 1, // 4 1024 pause button
    3, 3, 3, 3, 1, // 5 1019 "[]"
    1, 1, 1, 1, 1, // 6 1191 slider
    1, 1, 1, 1, 4, // 7 1006 "Open"
    1, 1, 1, 1, 1, // 8 1007 file name
    1, 1, 1, 1, 4, // 9 1054 "&DVB"
    4, 4, 4, 4, 4, // 10 1055 "SMPT&E"
    4, 4, 4, 4, 4, // 11 1056 "R&aw Data"
    4, 4, 4, 4, 4, // 12 1057 "&Hw TP Gen"
    1, 1, 1, 1, 9, // 13 1075 "&Serial"
    1, 1, 3, 1, 9, // 14 1076 "Parallel &LVDS"
    0, 0, 0, 0, 0, // 15 1078 "Parallel &TTL"
    0, 0, 0, 0, 0, // 16 1077 "&IF and RF"
    9, 0, 0, 1, 4, // 17 1015 "1&88 byte"
    9, 0, 0, 1, 4, // 18 1016 "188+1&6 byte"
    9, 0, 0, 0, 4, // 19 1028 "&204 byte"
    1, 0, 0, 0, 9, // 20 1183 "&PCR"
    1, 0, 0, 0, 9, // 21 1223 "+ DTS/PTS"
    1, 0, 0, 0, 9, // 22 1185 "&TOT/TDT"
    1, 0, 0, 0, 9, // 23 1188 "&Continuity"
    0, 0, 0, 0, 0, // 24 1029 "&Adapt all"
    1, 0, 0, 0, 4, // 25 1186 "&Error insertion"
    1, 1, 1, 0, 4, // 26 1187 "&Sub Range"
    1, 0, 1, 1, 9, // 27 1212 "&Out:"
    1, 0, 1, 0, 9, // 28 1211 "&File:"
    1, 0, 0, 0, 9, // 29 1210 "&Re-mux (Hw)"
    1, 0, 1, 0, 9, // 30 1026 file bitrate edit
    2, 0, 3, 1, 9, // 31 1176 output bitrate edit
    1, 0, 3, 1, 9, // 32 1027 "D&efault"
    1, 0, 0, 0, 9, // 33 1180 "&Burstmode"
    1, 0, 0, 0, 9, // 34 1221 "Size"
    9, 0, 0, 0, 9, // 35 1217 burst size edit
    0, 1, 0, 0, 4, // 36 1051 "&Blanking"
    0, 1, 0, 0, 4, // 37 1052 "I/O &Processing"
    0, 1, 0, 0, 4, // 38 1053 "&Detect TRS"
    0, 0, 0, 1, 4, // 39 1219 "Null Packets"
    0, 0, 0, 1, 4, // 40 1220 "Counter Packets"
    1, 0, 0, 0, 4, // 41 1169 "Viewer"
    1, 0, 0, 0, 4, // 42 1168 "Ts Analyzer"
    1, 0, 0, 0, 4, // 43 1170 "DVB over IP"
    0, 0, 0, 0, 0, // 44 1080 "Comp. Flash"
    0, 0, 0, 0, 0, // 45 1213 "RF:"
    0, 0, 0, 0, 0, // 46 1385 RF bitrate text
    0, 0, 0, 0, 0, // 47 1171 "T2 File Gen."
};

const CDlgControlSet::TypeTable& typeTable()
{
    static const CDlgControlSet::TypeTable table = CTabDlgPlayCtrls::makeTypeTable({
        {{31}, kPlayType31},
        {{44, 52}, kPlayType44And52},
        {{61, 63}, kPlayType61And63},
        {{66, 67}, kPlayType66And67},
        {{70}, kPlayType70},
        {{CDlgControlSet::kDemoTypeCode}, kPlayType255},
    });
    return table;
}

} // namespace

CTabDlgPlayCtrls::CTabDlgPlayCtrls() : ControlSetTable(kPlayIds, typeTable()) {}

}  // namespace zem::playback
