/*
 * Every board open goes through the host: the engines stop, the board becomes current, then the
 * host gets the new device title. CheckDevices chooses the reaction for each mode. Arrival and
 * removal notices are queued onto the event loop before they reach it. A guarded pointer tracks
 * the one selection dialog allowed at a time, so a notice that comes while it is open refreshes
 * its lists instead of opening another.
 */
#include "zemstation/shell/DeviceHandling.h"

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/shell/DeviceSelDlg.h"
#include "zemstation/shell/StationMessageBox.h"
#include "zemstation/shell/UsableBoards.h"

#include "engine/DiagnosticTrace.h"

#include "qvapi/Board.h"
#include "qvapi/DeviceList.h"

#include <QMetaObject>

#include <unistd.h>

namespace zem::shell {

namespace {

constexpr int kDemoMessageCloseMs = 3000;
constexpr std::uint32_t kNameBuffer = 30;
// Index -1 marks the demo board everywhere in this file.
constexpr _SBoardOpenParams kDemoParams{nullptr, -1};

} // namespace

QString currentDeviceTitle()
{
    core::BoardLease lease;
    if (!lease.valid())
        return QString();
    // The buffers are only 30 bytes; strnlen below stops at the buffer's end when a name fills it
    // without a terminator.
    char name[kNameBuffer] = {};
    std::uint32_t nameLength = sizeof name;
    lease->GetFriendlyName(name, &nameLength);
    char location[kNameBuffer] = {};
    std::uint32_t locationLength = sizeof location;
    const bool haveLocation = lease->GetDeviceLocationString(location, &locationLength) && location[0] != '\0';
    const QString friendly = QString::fromLocal8Bit(name, static_cast<qsizetype>(strnlen(name, sizeof name)));
    // The location is added only for a real board (index not -1) that reported a non-empty one.
    // Example: name "Box" with location "USB 2" gives "Box, USB 2".
    if (haveLocation && lease->openParams().index != -1)
        return QStringLiteral("%1, %2").arg(friendly, QString::fromLocal8Bit(location, static_cast<qsizetype>(strnlen(location, sizeof location))));
    return friendly;
}

DeviceHandling::DeviceHandling(QWidget& window, BoardHost& host, StationMessageBox& messages, QObject* parent)
    : QObject(parent), m_window(window), m_host(host), m_messages(messages),
      m_runSelection([](CDeviceSelDlg& dialog) { return dialog.exec(); })
{
}

void DeviceHandling::OpenBoard(const _SBoardOpenParams& params)
{
    // Engines stop before the current board changes, so none of them still drives the old board.
    m_host.stopEngines();
    core::SetCurrentBoard(&params);
    m_host.boardOpened(currentDeviceTitle());
}

void DeviceHandling::openDemoDevice()
{
    OpenBoard(kDemoParams);
}

bool DeviceHandling::SelectDevice(_SBoardOpenParams& out)
{
    // A nested call while the dialog is open, for example from a queued notice, answers false at
    // once.
    if (m_selectionDialog)
        return false;
    CDeviceSelDlg dialog(&m_window);
    // Cleared right after the run; the QPointer also becomes null if the dialog is destroyed
    // first.
    m_selectionDialog = &dialog;
    const int answer = m_runSelection(dialog);
    m_selectionDialog = nullptr;
    if (answer != QDialog::Accepted)
        return false;
    const _SBoardOpenParams chosen = dialog.selection();
    // A board that another station took while the dialog was open stays with it.
    CQvDeviceList list;
    std::uint32_t owner = 0;
    // A board held by another process id is refused. Owner 0, our own id, or a failed lookup keeps
    // the choice.
    if (list.GetBoardProcessID(&chosen, &owner) && owner != 0 && owner != static_cast<std::uint32_t>(::getpid()))
        return false;
    out = chosen;
    return true;
}

void DeviceHandling::openSelected()
{
    _SBoardOpenParams chosen{nullptr, -1};
    if (SelectDevice(chosen))
        OpenBoard(chosen);
}

void DeviceHandling::CheckDevices(CheckMode mode, const QString& devicePath)
{
    if (m_selectionDialog)
        m_selectionDialog->refreshLists();

    switch (mode) {
    case CheckMode::Startup: {
        openDemoDevice();
        CQvDeviceList list;
        // The demo board is current first. Exactly one usable board is opened directly, more than
        // one brings up the selection dialog, and none leaves the demo board in place.
        const int usable = countUsableBoards(list);
        if (usable == 1) {
            _SBoardOpenParams first{nullptr, -1};
            if (list.GetFirstFreeBoard(&first))
                OpenBoard(first);
        } else if (usable > 1) {
            openSelected();
        }
        break;
    }
    case CheckMode::Arrival: {
        _SBoardOpenParams current{nullptr, -1};
        // Arrival asks only when the demo board is current; a real board already in use is kept.
        if (core::GetCurrentBoardParams(current) && current.index == -1)
            openSelected();
        break;
    }
    case CheckMode::Removal:
        handleRemoval(devicePath);
        break;
    case CheckMode::Menu:
        openSelected();
        break;
    }
}

void DeviceHandling::handleRemoval(const QString& devicePath)
{
    _SBoardOpenParams current{nullptr, -1};
    // Ignored unless the current board is a real one whose path matches the removed device,
    // ignoring case.
    if (!core::GetCurrentBoardParams(current) || current.index == -1 || !current.path)
        return;
    if (QString::fromLocal8Bit(current.path).compare(devicePath, Qt::CaseInsensitive) != 0)
        return;
    CQvDeviceList list;
    // With no usable board left, the demo board is opened with a message that closes after 3 s.
    // Otherwise the demo board is opened first, which releases the removed board, and the
    // remaining boards are offered.
    if (countUsableBoards(list) == 0) {
        m_messages.show(QMessageBox::Warning, QStringLiteral("No QV-device present.\nEntering DEMO-mode."),
                        kDemoMessageCloseMs);
        openDemoDevice();
        return;
    }
    openDemoDevice();
    openSelected();
}

void DeviceHandling::deviceArrived(const QString& devicePath)
{
    // Queued so the check runs after the notifying call returns; devicePath is captured by value,
    // so it outlives the caller's string.
    QMetaObject::invokeMethod(this, [this, devicePath] { CheckDevices(CheckMode::Arrival, devicePath); }, Qt::QueuedConnection);
}

void DeviceHandling::deviceRemoved(const QString& devicePath)
{
    debuggerOutput("App :: Device removed\r\n");
    QMetaObject::invokeMethod(this, [this, devicePath] { CheckDevices(CheckMode::Removal, devicePath); }, Qt::QueuedConnection);
}

} // namespace zem::shell
