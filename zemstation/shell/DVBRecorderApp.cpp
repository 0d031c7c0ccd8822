/*
 * Parses the switches after the program name, then keeps the suspend inhibitor and the stop-signal
 * watcher alive on the stack for the whole event loop. A termination request closes the window, so
 * shutdown takes the same path as a user's close.
 */
#include "zemstation/shell/DVBRecorderApp.h"

#include "zemstation/shell/CommandLine.h"
#include "zemstation/shell/DVBRecorderDlg.h"
#include "zemstation/shell/SleepInhibitor.h"
#include "zemstation/shell/TerminationSignals.h"

#include <QApplication>

namespace zem::shell {

int CDVBRecorderApp::run(const QStringList& arguments)
{
    const CCmdLineZEM commandLine = CCmdLineZEM::parse(arguments.mid(1));
    const SleepInhibitor noSuspend;
    CDVBRecorderDlg window(commandLine);
    TerminationSignals stopSignals;
    QObject::connect(&stopSignals, &TerminationSignals::terminationRequested, &window, &QWidget::close);
    window.start();
    return QApplication::exec();
}

} // namespace zem::shell
