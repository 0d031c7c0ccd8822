#pragma once

// The numbers of the controls both tab pages have, with the same meaning on each. The numbers are
// the dialogs' control ids: a control's object name is made of its number, and the pages' control
// sets and the tests find it by that. Plain numbers, no Qt.

namespace zem::core::ids {

inline constexpr int kBufferScope = 1000; // buffer scope
inline constexpr int kOpen = 1006;        // "Open": choose the file
inline constexpr int kFileName = 1007;    // file name
inline constexpr int kStart = 1011;       // ">" (play), "Rec" (record)
inline constexpr int kLoop = 1014;        // "&Loop:"
inline constexpr int kStop = 1019;        // "[]"
inline constexpr int kKindDvb = 1054;     // "&DVB"
inline constexpr int kKindSmpte = 1055;   // "SMPT&E" (play), "SMPTE" (record)
inline constexpr int kStatus = 1128;      // "No errors detected"
inline constexpr int kHexEdit = 1167;     // "HexEdit"
inline constexpr int kTsAnalyzer = 1168;  // "Ts Analyzer"
inline constexpr int kViewer = 1169;      // "Viewer"
inline constexpr int kDvbOverIp = 1170;   // "DVB over IP"

}  // namespace zem::core::ids
