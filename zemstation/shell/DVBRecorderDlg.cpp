/*
 * The constructor only creates and wires the helpers; start does the work of opening a board,
 * building tabs and menu, and fading in. Device notices go to DeviceHandling, which calls back
 * through BoardHost to stop the engines and rebuild the tabs. Closing takes two passes: the first
 * saves geometry, stops everything and starts a fade-out, and the fade's end closes again so the
 * close is accepted. The destructor removes the pages, then releases the boards, then writes the
 * settings.
 */
#include "zemstation/shell/DVBRecorderDlg.h"

#include "zemstation/shell/AboutDlg.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/shell/DeviceWatcher.h"
#include "zemstation/shell/FpgaProgrammer.h"
#include "zemstation/shell/MainMenu.h"
#include "zemstation/shell/ProgramVersion.h"
#include "zemstation/shell/StationMessageBox.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/shell/WindowFade.h"
#include "zemstation/shell/WindowTimers.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>

namespace zem::shell {

namespace {

constexpr int kFadeOutMs = 100;
constexpr int kOpaque = 255;

// Where the window stood and how large it was at the last close.
const QString kWindowSection = QStringLiteral("Window");
const QString kGeometryKey = QStringLiteral("Geometry");

} // namespace

// Members initialise in declaration order, so m_settings exists before m_goodies reads from it.
CDVBRecorderDlg::CDVBRecorderDlg(const CCmdLineZEM& commandLine, QWidget* parent)
    : QMainWindow(parent),
      m_goodies(GoodiesSettings::read(m_settings)),
      m_messages(new StationMessageBox(this)),
      m_fade(new WindowFade(*this)),
      m_tabs(new StationTabs(*this)),
      m_timers(new WindowTimers(*m_fade, *m_messages, [this] { m_devices->openDemoDevice(); }, this)),
      m_devices(new DeviceHandling(*this, *this, *m_messages, this)),
      m_fpga(new FpgaProgrammer(this)),
      m_watcher(new DeviceWatcher(this))
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(programInternalName());
    setCentralWidget(&m_tabs->widget());
    m_menuFlags.workingRegister = commandLine.regs ? 1 : 0;

    connect(m_watcher, &DeviceWatcher::deviceArrived, m_devices, &DeviceHandling::deviceArrived);
    connect(m_watcher, &DeviceWatcher::deviceRemoved, m_devices, &DeviceHandling::deviceRemoved);
}

CDVBRecorderDlg::~CDVBRecorderDlg()
{
    // The watcher stops first, so no device notice queues new work while the pages and boards are
    // torn down.
    m_watcher->stop();
    m_timers->stopAll();
    // The pages end their engines and write their settings before the boards go.
    m_tabs->destroyPages();
    core::releaseCurrentBoard();
    CQvBoardManager::Instance()->ReleaseAll();
    // The goodies are written last, after the pages have used them for the final time.
    m_goodies.write(m_settings);
}

void CDVBRecorderDlg::start()
{
    setWindowOpacity(0.0);
    // The watcher starts before the first device check, so a device arriving during startup is
    // still noticed; its failure is reported only after the window is shown.
    const bool watching = m_watcher->start();
    // Startup makes the demo board current first, so createPages below always finds a current
    // board.
    m_devices->CheckDevices(DeviceHandling::CheckMode::Startup);
    m_timers->startFadeIn();
    // Pages are created from the goodies, then built for the current board; boardOpened rebuilds
    // them on each later board change.
    m_tabs->createPages(&m_goodies);
    m_tabs->build();

    // "Working &Register" and "&Modulator..." always stay; "Tuner Registers" and "EEPromData" are
    // never added.
    m_menuFlags.workingRegister = 1;
    m_menuFlags.modulator = 1;
    // The menu asks for its context through this lambda whenever it needs it, so item states
    // follow the tabs without the window pushing updates.
    m_menu = new MainMenu(*menuBar(), [this] { return menuContext(); }, this);
    connect(m_menu, &MainMenu::commandTriggered, this, &CDVBRecorderDlg::onCommand);

    // The first time at the size the pages ask for, as far as the screen has room.
    if (!restoreGeometry(m_settings.getBinary(kWindowSection, kGeometryKey)))
        resize(sizeHint().boundedTo(screen()->availableGeometry().size()));
    show();
    if (!watching)
        m_messages->show(QMessageBox::Warning, QStringLiteral("Can not register for device notifications."));
}

void CDVBRecorderDlg::stopEngines()
{
    m_tabs->stopEngines();
}

// The caption becomes the internal name followed by the device title in parentheses.
void CDVBRecorderDlg::boardOpened(const QString& deviceTitle)
{
    setWindowTitle(programInternalName() + QStringLiteral("  (") + deviceTitle + QLatin1Char(')'));
    m_timers->restartFpgaWatchdog();
    m_tabs->build();
}

// Gathered fresh from the tabs on each call.
MenuContext CDVBRecorderDlg::menuContext() const
{
    MenuContext context;
    context.playing = m_tabs->playing();
    context.recording = m_tabs->recording();
    context.playbackTabExists = m_tabs->playbackTabShown();
    context.recordTabHasFocus = m_tabs->recordTabHasFocus();
    context.noPlay = m_tabs->noPlay();
    return context;
}

void CDVBRecorderDlg::onCommand(int command)
{
    switch (command) {
    case kCmdAbout: {
        AboutDlg about(this);
        about.exec();
        break;
    }
    case kCmdDeviceSelect: {
        // The wait cursor covers the device scan and any selection dialog it opens. The version
        // check starts afterwards, whether or not the board changed.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_devices->CheckDevices(DeviceHandling::CheckMode::Menu);
        QApplication::restoreOverrideCursor();
        m_timers->startVersionCheck();
        break;
    }
    case kCmdRestoreDefaults:
        restoreDefaults();
        break;
    // The play page's adaptation dialogs, whatever its boxes show; the page applies what they give.
    case kCmdTotTdt:
        m_tabs->runPlayAdaptationDialog(StationTabs::PlayAdaptationDialog::TotTdt);
        break;
    case kCmdErrorInsertion:
        m_tabs->runPlayAdaptationDialog(StationTabs::PlayAdaptationDialog::ErrorInsertion);
        break;
    case kCmdSubloop:
        m_tabs->runPlayAdaptationDialog(StationTabs::PlayAdaptationDialog::SubRange);
        break;
    default:
        break;
    }
}

void CDVBRecorderDlg::restoreDefaults()
{
    // The tuner and modulator windows, which would go first, do not exist in this station yet.
    core::BoardLease lease;
    // Without a current board there is nothing to reset, and the tabs stay as they are.
    if (!lease.valid())
        return;
    // The board is reset first, then the tabs are rebuilt to show its new values, and then the
    // play page's adaptations are applied again on top.
    lease->SetDefaults();
    m_tabs->build();
    m_tabs->reapplyPlayAdaptations();
}

void CDVBRecorderDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape does not close the station.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CDVBRecorderDlg::closeEvent(QCloseEvent* event)
{
    // Second pass: the fade-out has ended, so the close goes through.
    if (m_fadedOut) {
        event->accept();
        return;
    }
    event->ignore();
    // Repeated close requests while the fade runs are swallowed.
    if (m_closing)
        return;
    m_closing = true;
    // Geometry is saved before the fade, while the window still has its full size and position.
    m_settings.writeBinary(kWindowSection, kGeometryKey, saveGeometry());
    m_tabs->stopEngines();
    m_watcher->stop();
    m_timers->stopAll();
    m_fade->run(kOpaque, 0, kFadeOutMs, [this] {
        m_fadedOut = true;
        close();
    });
}

} // namespace zem::shell
