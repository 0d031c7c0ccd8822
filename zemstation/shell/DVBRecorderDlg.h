#pragma once

// The station's main window: the tabs of the current device, the menu, and the parts that keep
// the current device right (device handling, timers, FPGA programming). The window owns them and
// wires them together; each does its own job in its own class.

#include "zemstation/shell/CommandLine.h"
#include "zemstation/shell/DeviceHandling.h"
#include "zemstation/shell/GoodiesSettings.h"

#include <QMainWindow>


namespace zem::shell {

class FpgaProgrammer;
class MainMenu;
class StationMessageBox;
class StationTabs;
class WindowTimers;
class DeviceWatcher;
class WindowFade;
struct MenuContext;

class CDVBRecorderDlg final : public QMainWindow, private BoardHost {
    Q_OBJECT
public:
    static constexpr int kDialogId = 102;

    explicit CDVBRecorderDlg(const CCmdLineZEM& commandLine, QWidget* parent = nullptr);
    ~CDVBRecorderDlg() override;

    // Finds the devices, opens one, builds the tabs and the menu, starts watching for devices,
    // and shows the window fading in.
    void start();

    DeviceHandling& devices() const { return *m_devices; }
    StationMessageBox& messages() const { return *m_messages; }
    WindowTimers& timers() const { return *m_timers; }
    StationTabs& tabs() const { return *m_tabs; }
    MainMenu& menu() const { return *m_menu; }
    DeviceWatcher& watcher() const { return *m_watcher; }
    FpgaProgrammer& fpgaProgrammer() const { return *m_fpga; }
    const GoodiesSettings& goodies() const { return m_goodies; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stopEngines() override;
    void boardOpened(const QString& deviceTitle) override;
    void onCommand(int command);
    void restoreDefaults();
    MenuContext menuContext() const;

    core::StationSettings m_settings;
    GoodiesSettings m_goodies;
    // Which of "Working &Register", "Tuner Registers", "&Modulator..." and "EEPromData" stay in the
    // menu.
    struct MenuFlags {
        int workingRegister = 0;
        int tunerRegisters = 0;
        int modulator = 0;
        int eepromData = 0;
    };
    MenuFlags m_menuFlags;
    StationMessageBox* m_messages;
    WindowFade* m_fade;
    StationTabs* m_tabs;
    WindowTimers* m_timers;
    DeviceHandling* m_devices;
    FpgaProgrammer* m_fpga;
    DeviceWatcher* m_watcher;
    MainMenu* m_menu = nullptr;
    bool m_closing = false;
    bool m_fadedOut = false;
};

} // namespace zem::shell
