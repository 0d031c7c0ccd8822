#pragma once

#include "qvapi/BoardTypes.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace zem::core {

class PageDialogs;

// Loads the current board's FPGA configuration for what a page is about to do. The load takes
// seconds, so it runs on a worker thread with a lease of its own while the operator sees the modal
// wait dialog; the dialog closes itself once the worker is done, and the worker is always joined
// before this returns. A board that needs no load (the demo board, or the configuration already
// loaded) shows no dialog. UI thread.
class FpgaLoader {
public:
    static constexpr const char* kWaitText = "Initializing Device";

    // The configuration a board of a device type needs; none when it has no FPGA to load.
    using ModeFor = std::function<std::optional<_FPGAModeEnum>(int deviceType)>;

    // false: no board, or the load failed; then `failure`, when given, says why (the board's own
    // text where it has one). The wait dialog is named `waitName`, so that a test standing in for
    // the operator can tell the pages' loads apart.
    static bool load(const ModeFor& modeFor, const QString& waitName, PageDialogs& dialogs, QWidget* parent,
                     QString* failure = nullptr);
    // What a page's status line says when the load failed.
    static QString failureText(const QString& reason);
};

}  // namespace zem::core
