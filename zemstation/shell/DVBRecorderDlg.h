#pragma once

// The station's main window: the tabs of the current device, the menu, and the parts that keep
// the current device right (device handling, timers, FPGA programming). The window owns them and
// wires them together; each does its own job in its own class.

#include "zemstation/shell/CommandLine.h"
#include "zemstation/shell/DeviceHandling.h"
#include "zemstation/shell/GoodiesSettings.h"

#include <QMainWindow>

#include <array>

namespace zem::shell {

class CFpgaProgrammer;
class CMainMenu;
class CStationMessageBox;
class CStationTabs;
class CWindowTimers;
class DeviceWatcher;
class WindowFade;
struct MenuContext;

class CDVBRecorderDlg final : public QMainWindow, private CBoardHost {
    Q_OBJECT
public:
    static constexpr int kDialogId = 102;

    explicit CDVBRecorderDlg(const CCmdLineZEM& commandLine, QWidget* parent = nullptr);
    ~CDVBRecorderDlg() override;

    // Finds the devices, opens one, builds the tabs and the menu, starts watching for devices,
    // and shows the window fading in.
    void start();

    CDeviceHandling& devices() const { return *m_devices; }
    CStationMessageBox& messages() const { return *m_messages; }
    CWindowTimers& timers() const { return *m_timers; }
    CStationTabs& tabs() const { return *m_tabs; }
    CMainMenu& menu() const { return *m_menu; }
    DeviceWatcher& watcher() const { return *m_watcher; }
    CFpgaProgrammer& fpgaProgrammer() const { return *m_fpga; }
    const GoodiesSettings& goodies() const { return m_goodies; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum MenuFlag { kFlagWorkingRegister, kFlagTunerRegisters, kFlagModulator, kFlagEepromData };

    void stopEngines() override;
    void boardOpened(const QString& deviceTitle) override;
    void onCommand(int command);
    void restoreDefaults();
    MenuContext menuContext() const;

    StationSettings m_settings;
    GoodiesSettings m_goodies;
    std::array<int, 4> m_menuFlags{};
    CStationMessageBox* m_messages;
    WindowFade* m_fade;
    CStationTabs* m_tabs;
    CWindowTimers* m_timers;
    CDeviceHandling* m_devices;
    CFpgaProgrammer* m_fpga;
    DeviceWatcher* m_watcher;
    CMainMenu* m_menu = nullptr;
    bool m_closing = false;
    bool m_fadedOut = false;
};

} // namespace zem::shell
