#pragma once

// Which board the station drives: the first look at start, the reactions to devices arriving and
// leaving, the "&Device select" command, and opening a board. Opening always goes through the
// window (the host), which stops the engines before the current board changes and rebuilds its
// tabs afterwards.

#include "qvapi/DeviceInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace zem::shell {

class CDeviceSelDlg;
class StationMessageBox;

// The window side of a board change.
class BoardHost {
public:
    virtual ~BoardHost() = default;
    // Playback and recording stop (and their threads end) before the board changes.
    virtual void stopEngines() = 0;
    // The new board is current: caption, FPGA watchdog, tabs.
    virtual void boardOpened(const QString& deviceTitle) = 0;
};

class DeviceHandling final : public QObject {
    Q_OBJECT
public:
    enum class CheckMode { Arrival = 0, Removal = 1, Menu = 2, Startup = 3 };

    // Runs the selection dialog modally and answers its result code; tests answer it themselves.
    using SelectionRunner = std::function<int(CDeviceSelDlg&)>;

    DeviceHandling(QWidget& window, BoardHost& host, StationMessageBox& messages, QObject* parent);

    void setSelectionRunner(SelectionRunner runner) { m_runSelection = std::move(runner); }

    void CheckDevices(CheckMode mode, const QString& devicePath = QString());
    bool SelectDevice(_SBoardOpenParams& out);
    void OpenBoard(const _SBoardOpenParams& params);
    void openDemoDevice();

    // "App :: Device removed" and the handling after it, deferred to the event loop as the
    // notification of the driver's directory arrives.
    void deviceArrived(const QString& devicePath);
    void deviceRemoved(const QString& devicePath);

    bool selectionDialogOpen() const { return !m_selectionDialog.isNull(); }

private:
    void openSelected();
    void handleRemoval(const QString& devicePath);

    QWidget& m_window;
    BoardHost& m_host;
    StationMessageBox& m_messages;
    SelectionRunner m_runSelection;
    QPointer<CDeviceSelDlg> m_selectionDialog;
};

// The device title of the current board: its friendly name, with its location after a comma for
// a real device.
QString currentDeviceTitle();

} // namespace zem::shell
