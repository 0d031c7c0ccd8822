#pragma once

#include "engine/PlayFileModel.h"

namespace zem::shell {
class PageDialogs;
}

class QWidget;

namespace zem::playback {

// Loads the current board's FPGA configuration for a play of a kind. The load takes seconds, so it
// runs on a worker thread with a lease of its own while the operator sees the modal wait dialog;
// the dialog closes itself once the worker is done, and the worker is always joined before this
// returns. A board that needs no load (the demo board, or the configuration already loaded) shows
// no dialog. UI thread.
class PlayFpgaLoader {
public:
    static constexpr const char* kWaitText = "Initializing Device";

    // false: no board, or the load failed.
    static bool load(engine::StreamFileKind kind, shell::PageDialogs& dialogs, QWidget* parent);
};

}  // namespace zem::playback
