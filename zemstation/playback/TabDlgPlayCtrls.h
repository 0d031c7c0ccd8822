#pragma once

#include "zemstation/core/DlgControlSet.h"

namespace zem::playback {

// The playback page: 48 controls, modes 0 "&DVB", 1 "SMPT&E", 2 "R&aw Data", 3 "&Hw TP Gen",
// 4 playing.
class CTabDlgPlayCtrls final : public core::ControlSetTable<48, 5> {
public:
    CTabDlgPlayCtrls();
};

}  // namespace zem::playback
