#include "zemstation/shell/FpgaProgrammer.h"

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/shell/InitWaitDlg.h"

#include "qvapi/Board.h"

#include <QMetaObject>
#include <QWidget>

namespace zem::shell {

namespace {

constexpr int kBusyPollMs = 100;

} // namespace

FpgaProgrammer::FpgaProgrammer(QWidget* window) : QObject(window), m_window(window)
{
    m_busyPoll.setInterval(kBusyPollMs);
    connect(&m_busyPoll, &QTimer::timeout, this, &FpgaProgrammer::closeWaitDialogWhenDone);
}

FpgaProgrammer::~FpgaProgrammer()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool FpgaProgrammer::program(_FPGAModeEnum mode)
{
    if (m_worker.joinable())
        m_worker.join();
    m_busy = true;
    m_result = false;
    m_busyPoll.start();
    m_worker = std::thread([this, mode] {
        {
            core::BoardLease lease;
            if (lease.valid())
                m_result = lease->ProgramFPGA(mode) != FALSE;
        }
        m_busy = false;
        // The dialog belongs to the user-interface thread; only ask it to look again.
        QMetaObject::invokeMethod(this, &FpgaProgrammer::closeWaitDialogWhenDone, Qt::QueuedConnection);
    });

    InitWaitDlg dialog(m_window);
    m_waitDialog = &dialog;
    connect(&dialog, &InitWaitDlg::shown, this, &FpgaProgrammer::waitDialogShown);
    // A thread that ends before the dialog runs still closes it: its queued call waits for the
    // dialog's event loop.
    dialog.exec();
    m_waitDialog = nullptr;

    m_worker.join();
    m_busyPoll.stop();
    if (m_window)
        m_window->update();
    return m_result;
}

void FpgaProgrammer::closeWaitDialogWhenDone()
{
    if (!m_busy && m_waitDialog)
        m_waitDialog->finish();
}

} // namespace zem::shell
