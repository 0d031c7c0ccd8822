/*
 * Chains the main window's single-shot timers and runs the checks they lead to. The fade-in delay
 * starts the fade, and the end of the fade starts a 100 ms settle timer. The settle timer starts
 * the 2.5 s version check. The FPGA watchdog runs on its own, firing 90 s after each restart. All
 * four timers are owned here, so stopAll silences the whole chain. Each check holds a board lease
 * only while it talks to the board and shows its message boxes after the lease is gone.
 */
#include "zemstation/shell/WindowTimers.h"

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/shell/StationMessageBox.h"
#include "zemstation/shell/VersionMessages.h"
#include "zemstation/shell/WindowFade.h"

#include "qvapi/Board.h"

namespace zem::shell {

namespace {

constexpr int kAfterFadeMs = 100;
constexpr int kHardwareErrorCloseMs = 5000;
constexpr int kOpaque = 255;

void makeSingleShot(QTimer& timer, int ms)
{
    timer.setSingleShot(true);
    timer.setInterval(ms);
}

} // namespace

WindowTimers::WindowTimers(WindowFade& fade, StationMessageBox& messages, std::function<void()> openDemoDevice,
                             QObject* parent)
    : QObject(parent), m_fade(fade), m_messages(messages), m_openDemoDevice(std::move(openDemoDevice))
{
    makeSingleShot(m_fadeInDelay, kFadeInDelayMs);
    makeSingleShot(m_settleAfterFade, kAfterFadeMs);
    makeSingleShot(m_versionCheck, kVersionCheckMs);
    makeSingleShot(m_fpgaWatchdog, kFpgaWatchdogMs);
    connect(&m_fadeInDelay, &QTimer::timeout, this, &WindowTimers::fadeIn);
    connect(&m_settleAfterFade, &QTimer::timeout, this, &WindowTimers::startVersionCheck);
    connect(&m_versionCheck, &QTimer::timeout, this, &WindowTimers::checkVersions);
    connect(&m_fpgaWatchdog, &QTimer::timeout, this, &WindowTimers::checkFpgaStillLoading);
}

void WindowTimers::startFadeIn()
{
    m_fadeInDelay.start();
}

void WindowTimers::fadeIn()
{
    m_fade.run(0, kOpaque, kFadeMs, [this] { m_settleAfterFade.start(); });
}

void WindowTimers::startVersionCheck()
{
    m_versionCheck.start();
}

void WindowTimers::restartFpgaWatchdog()
{
    m_fpgaWatchdog.start();
}

void WindowTimers::stopAll()
{
    m_fadeInDelay.stop();
    m_settleAfterFade.stop();
    m_versionCheck.stop();
    m_fpgaWatchdog.stop();
}

void WindowTimers::checkVersions()
{
    // Stopping first lets the check be called directly while the timer is pending, without it
    // firing a second time later.
    m_versionCheck.stop();
    QStringList messages;
    {
        core::BoardLease lease;
        if (!lease.valid())
            return;
        messages = outdatedFirmwareMessages(*lease.board());
    }
    for (const QString& message : messages)
        m_messages.show(QMessageBox::Information, message);
}

void WindowTimers::checkFpgaStillLoading()
{
    m_fpgaWatchdog.stop();
    {
        core::BoardLease lease;
        if (!lease.valid() || !lease->IsFpgaProgBusy())
            return;
        // The abort happens inside the lease scope. The warning box, which closes itself after 5
        // s, and the switch to the demo device come only after the board is released.
        lease->DeviceAbort();
    }
    m_messages.show(QMessageBox::Warning, QStringLiteral("Device Hardware ERROR.\nEntering DEMO-mode."),
                    kHardwareErrorCloseMs);
    m_openDemoDevice();
}

} // namespace zem::shell
