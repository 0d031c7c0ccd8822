#pragma once

#include "zemstation/shell/core/DlgControlSet.h"

namespace zem::recording {

// The record page: 55 controls, modes 0 "&DVB", 1 "SMPTE", 2 "Raw Data", 3 monitoring or
// recording.
class CTabDlgRecCtrls final : public shell::CDlgControlSet {
public:
    static constexpr int kControlCount = 55;
    static constexpr int kModeCount = 4;

    CTabDlgRecCtrls();
    int GetControlCount() const override;
    int GetModeCount() const override;
    const int* GetControlIds() const override;
    int GetCode(int control, int mode) const override;
};

}  // namespace zem::recording
