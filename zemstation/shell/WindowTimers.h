#pragma once

// The main window's own timers: 60 starts the fade-in, 63 checks the device's firmware versions
// once after start and after each device selection, 64 gives up on a device whose FPGA is still
// loading 90 s after it was opened.

#include <QObject>
#include <QTimer>

#include <functional>

namespace zem::shell {

class StationMessageBox;
class WindowFade;

class WindowTimers final : public QObject {
    Q_OBJECT
public:
    static constexpr int kFadeInDelayMs = 5;        // timer 60
    static constexpr int kVersionCheckMs = 2500;    // timer 63
    static constexpr int kFpgaWatchdogMs = 90000;   // timer 64
    static constexpr int kFadeMs = 100;

    WindowTimers(WindowFade& fade, StationMessageBox& messages, std::function<void()> openDemoDevice,
                  QObject* parent);

    void startFadeIn();
    void startVersionCheck();
    void restartFpgaWatchdog();
    void stopAll();

    // The actions, also reachable without waiting for the timers.
    void checkVersions();
    void checkFpgaStillLoading();

    bool versionCheckPending() const { return m_versionCheck.isActive(); }
    bool fpgaWatchdogPending() const { return m_fpgaWatchdog.isActive(); }

private:
    void fadeIn();

    WindowFade& m_fade;
    StationMessageBox& m_messages;
    std::function<void()> m_openDemoDevice;
    QTimer m_fadeInDelay;
    QTimer m_settleAfterFade;
    QTimer m_versionCheck;
    QTimer m_fpgaWatchdog;
};

} // namespace zem::shell
