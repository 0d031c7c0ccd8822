#pragma once

#include "zemstation/core/DlgControlSet.h"

namespace zem::recording {

// The record page: 55 controls, modes 0 "&DVB", 1 "SMPTE", 2 "Raw Data", 3 monitoring or
// recording.
class CTabDlgRecCtrls final : public core::ControlSetTable<55, 4> {
public:
    CTabDlgRecCtrls();
};

}  // namespace zem::recording
