#pragma once

// The main window's menu. Every command keeps its number (objectName "cmd<number>"); the states
// follow the running engines and the current device's information and are refreshed each time a
// menu opens. Commands whose windows this station does not have yet are listed but stay disabled.

#include <QHash>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace zem::shell {

enum MenuCommand : int {
    kCmdAbout = 16,
    kCmdDeviceSelect = 32771,
    kCmdWorkingRegister = 32772,
    kCmdTuner = 32774,
    kCmdProgramConfigurations = 32778,
    kCmdTotTdt = 32781,
    kCmdErrorInsertion = 32782,
    kCmdSubloop = 32783,
    kCmdModulator = 32784,
    kCmdVersions = 32786,
    kCmdAdministratorLogin = 32790,
    kCmdRestoreDefaults = 32791,
    kCmdFpgaFirmwareUpdate = 32793,
    kCmdStandAloneFirmwareUpdate = 32795,
};

// What the menu states depend on, gathered by the window when a menu opens.
struct MenuContext {
    bool playing = false;
    bool recording = false;
    bool playbackTabExists = false;
    bool recordTabHasFocus = false;
    bool noPlay = false;
    bool administrator = false;
};

class CMainMenu final : public QObject {
    Q_OBJECT
public:
    CMainMenu(QMenuBar& bar, std::function<MenuContext()> context, QObject* parent);

    QAction* action(int command) const { return m_actions.value(command); }
    // The states of every item, as the table of enabling rules gives them.
    void refresh();

signals:
    void commandTriggered(int command);

private:
    QAction* add(QMenu& menu, int command, const QString& text, bool available);

    std::function<MenuContext()> m_context;
    QHash<int, QAction*> m_actions;
    // Commands this station carries out; the others are shown disabled.
    QHash<int, bool> m_available;
};

} // namespace zem::shell
