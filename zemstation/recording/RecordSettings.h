#pragma once

#include "zemstation/core/Settings.h"

#include <QString>

namespace zem::recording {

// Section "Record" of the profile: read when the record page is created; "File" is also written
// when a file is chosen, and everything when the page is destroyed.
struct RecordSettings {
    static constexpr char kSection[] = "Record";
    static constexpr int kFileLoopCntMin = 1;
    static constexpr int kFileLoopCntMax = 100;

    int disableAnalyzer = 0;
    QString file;
    int fileLoopEnable = 0;
    int fileLoopCnt = 3;  // kFileLoopCntMin..kFileLoopCntMax
    int recType = 0;      // 0 "Seconds", 1 "MBytes"
    int recSize = 100;    // >= 1

    static RecordSettings read(core::StationSettings& settings);
    void write(core::StationSettings& settings) const;
};

}  // namespace zem::recording
