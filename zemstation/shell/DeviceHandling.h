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
class CStationMessageBox;

// The window side of a board change.
class CBoardHost {
public:
    virtual ~CBoardHost() = default;
    // Playback and recording stop (and their threads end) before the board changes.
    virtual void stopEngines() = 0;
    // The new board is current: caption, FPGA watchdog, tabs.
    virtual void boardOpened(const QString& deviceTitle) = 0;
};

class CDeviceHandling final : public QObject {
    Q_OBJECT
public:
    enum Mode : int { kArrival = 0, kRemoval = 1, kMenu = 2, kStartup = 3 };

    // Runs the selection dialog modally and answers its result code; tests answer it themselves.
    using SelectionRunner = std::function<int(CDeviceSelDlg&)>;

    CDeviceHandling(QWidget& window, CBoardHost& host, CStationMessageBox& messages, QObject* parent);

    void setSelectionRunner(SelectionRunner runner) { m_runSelection = std::move(runner); }

    void CheckDevices(int mode, const QString& devicePath = QString());
    bool SelectDevice(_SBoardOpenParams& out);
    void OpenBoard(const _SBoardOpenParams& params);
    void OpenDemoDevice();

    // "App :: Device removed" and the handling after it, deferred to the event loop as the
    // notification of the driver's directory arrives.
    void deviceArrived(const QString& devicePath);
    void deviceRemoved(const QString& devicePath);

    bool selectionDialogOpen() const { return !m_selectionDialog.isNull(); }

private:
    void openSelected();
    void handleRemoval(const QString& devicePath);

    QWidget& m_window;
    CBoardHost& m_host;
    CStationMessageBox& m_messages;
    SelectionRunner m_runSelection;
    QPointer<CDeviceSelDlg> m_selectionDialog;
};

// The device title of the current board: its friendly name, with its location after a comma for
// a real device.
QString currentDeviceTitle();

} // namespace zem::shell
