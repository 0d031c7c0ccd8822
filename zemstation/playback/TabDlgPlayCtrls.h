#pragma once

#include "zemstation/shell/core/DlgControlSet.h"

namespace zem::playback {

// The playback page: 48 controls, modes 0 "&DVB", 1 "SMPT&E", 2 "R&aw Data", 3 "&Hw TP Gen",
// 4 playing.
class CTabDlgPlayCtrls final : public shell::CDlgControlSet {
public:
    static constexpr int kControlCount = 48;
    static constexpr int kModeCount = 5;

    CTabDlgPlayCtrls();
    int GetControlCount() const override;
    int GetModeCount() const override;
    const int* GetControlIds() const override;
    int GetCode(int control, int mode) const override;
};

}  // namespace zem::playback
