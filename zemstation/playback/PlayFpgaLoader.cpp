#include "zemstation/playback/PlayFpgaLoader.h"

#include "engine/PlayFpga.h"
#include "zemstation/shell/core/CurrentBoard.h"
#include "zemstation/shell/core/PageDialogs.h"

#include "qvapi/Board.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

namespace zem::playback {

namespace {

constexpr int kBusyPollMs = 100;

// Whether the current board has the configuration for kind loaded already.
bool upToDate(engine::StreamFileKind kind, bool& board)
{
    shell::BoardLease lease;
    board = lease.valid();
    if (!board)
        return false;
    const auto mode = engine::playFpgaMode(kind, lease->GetDeviceType());
    return !mode || lease->IsFPGAUpToDate(*mode);
}

}  // namespace

bool PlayFpgaLoader::load(engine::StreamFileKind kind, shell::PageDialogs& dialogs, QWidget* parent)
{
    bool board = false;
    if (upToDate(kind, board))
        return true;
    if (!board)
        return false;

    std::atomic<bool> busy{true};
    std::atomic<bool> loaded{false};
    std::thread worker([&] {
        {
            shell::BoardLease lease;
            if (lease.valid())
                loaded = engine::programPlayFpga(*lease.board(), kind);
        }
        busy = false;
    });

    QDialog wait(parent);
    wait.setObjectName(QStringLiteral("playFpgaWait"));
    wait.setWindowTitle(shell::PageDialogs::caption());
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
    return loaded;
}

}  // namespace zem::playback
