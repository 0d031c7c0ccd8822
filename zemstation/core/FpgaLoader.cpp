#include "zemstation/core/FpgaLoader.h"

#include "engine/PlayFpga.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/PageDialogs.h"

#include "qvapi/Board.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <string>
#include <thread>

namespace zem::core {

namespace {

constexpr int kBusyPollMs = 100;

// Whether the current board has the configuration loaded already.
bool upToDate(const FpgaLoader::ModeFor& modeFor, bool& board)
{
    BoardLease lease;
    board = lease.valid();
    if (!board)
        return false;
    const std::optional<_FPGAModeEnum> mode = modeFor(lease->GetDeviceType());
    return !mode || lease->IsFPGAUpToDate(*mode);
}

}  // namespace

QString FpgaLoader::failureText(const QString& reason)
{
    return QStringLiteral("FPGA not loaded: %1").arg(reason);
}

bool FpgaLoader::load(const ModeFor& modeFor, const QString& waitName, PageDialogs& dialogs, QWidget* parent,
                      QString* failure)
{
    bool board = false;
    if (upToDate(modeFor, board))
        return true;
    if (!board) {
        if (failure)
            *failure = QStringLiteral("no board");
        return false;
    }

    std::atomic<bool> busy{true};
    std::atomic<bool> loaded{false};
    std::string reason;  // the worker's until it is joined
    std::thread worker([&] {
        {
            BoardLease lease;
            if (!lease.valid()) {
                reason = "the board went away";
            } else {
                loaded = engine::programStreamFpga(*lease.board(), modeFor(lease->GetDeviceType()));
                if (!loaded) {
                    const char* text = lease->GetLastErrorString();
                    reason = text && *text ? text : "the board refused the configuration";
                }
            }
        }
        busy = false;
    });

    QDialog wait(parent);
    wait.setObjectName(waitName);
    wait.setWindowTitle(PageDialogs::caption());
    auto* layout = new QVBoxLayout(&wait);
    layout->addWidget(new QLabel(QString::fromLatin1(kWaitText)));
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);  // only shows that something happens
    layout->addWidget(progress);
    // The dialog polls rather than being called from the worker: it lives on this thread only.
    QTimer poll(&wait);
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!busy)
            wait.accept();
    });
    poll.start(kBusyPollMs);
    // Shown however quick the load is: the operator sees every load, and its first look at the
    // worker closes it.
    dialogs.run(wait);
    worker.join();
    if (!loaded && failure)
        *failure = QString::fromStdString(reason);
    return loaded;
}

}  // namespace zem::core
