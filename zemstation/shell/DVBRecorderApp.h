#pragma once

// The station's start and end: command line, suspend inhibitor, stop signals, the main window.

#include <QStringList>

namespace zem::shell {

class CDVBRecorderApp {
public:
    // Runs the station until its window closes; answers the process's exit code. A QApplication
    // must exist.
    int run(const QStringList& arguments);
};

} // namespace zem::shell
