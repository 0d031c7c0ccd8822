#pragma once

// Programs the current board's FPGA on a worker thread while the user interface shows the modal
// wait dialog. The worker takes its own lease, so the board stays alive for it whatever the
// window does meanwhile; it reports back with a queued call, and the thread is always joined.

#include "qvapi/BoardTypes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <thread>

namespace zem::shell {

class InitWaitDlg;

class FpgaProgrammer final : public QObject {
    Q_OBJECT
public:
    explicit FpgaProgrammer(QWidget* window);
    ~FpgaProgrammer() override;

    // Runs ProgramFPGA(mode) behind the wait dialog; returns its result once the thread has ended.
    bool program(_FPGAModeEnum mode);
    bool busy() const { return m_busy.load(); }

signals:
    void waitDialogShown();

private:
    void closeWaitDialogWhenDone(); // timer 62

    QWidget* m_window;
    std::thread m_worker;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_result{false};
    QTimer m_busyPoll;
    QPointer<InitWaitDlg> m_waitDialog;
};

} // namespace zem::shell
