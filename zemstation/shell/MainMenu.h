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

// The menu commands by number.
inline constexpr int kCmdAbout = 16;
inline constexpr int kCmdDeviceSelect = 32771;
inline constexpr int kCmdWorkingRegister = 32772;
inline constexpr int kCmdTuner = 32774;
inline constexpr int kCmdProgramConfigurations = 32778;
inline constexpr int kCmdTotTdt = 32781;
inline constexpr int kCmdErrorInsertion = 32782;
inline constexpr int kCmdSubloop = 32783;
inline constexpr int kCmdModulator = 32784;
inline constexpr int kCmdVersions = 32786;
inline constexpr int kCmdAdministratorLogin = 32790;
inline constexpr int kCmdRestoreDefaults = 32791;
inline constexpr int kCmdFpgaFirmwareUpdate = 32793;
inline constexpr int kCmdStandAloneFirmwareUpdate = 32795;

// What the menu states depend on, gathered by the window when a menu opens.
struct MenuContext {
    bool playing = false;
    bool recording = false;
    bool playbackTabExists = false;
    bool recordTabHasFocus = false;
    bool noPlay = false;
    bool administrator = false;
};

class MainMenu final : public QObject {
    Q_OBJECT
public:
    MainMenu(QMenuBar& bar, std::function<MenuContext()> context, QObject* parent);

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
