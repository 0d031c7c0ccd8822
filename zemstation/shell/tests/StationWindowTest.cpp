// The main window's own parts: menu, close sequence with its settings, the stop signals, FPGA
// programming behind the wait dialog, the device watcher and the crash reporter.

#include "engine/PlayConfigWord.h"
#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include "StationFixture.h"

#include "qvapi/Registers.h"
#include "streamlens/DecodeStream.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"
#include "zemstation/shell/CrashReporter.h"
#include "zemstation/shell/DeviceWatcher.h"
#include "zemstation/shell/DVBRecorderApp.h"
#include "zemstation/shell/FpgaProgrammer.h"
#include "zemstation/shell/InitWaitDlg.h"
#include "zemstation/shell/MainMenu.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/shell/WindowTimers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zem::shell::test {
namespace {

namespace playIds = zem::playback::ids;

using StationWindow = StationFixture;

// Walks the bar one level down: each top-level title, then the texts of that menu's items. Deeper
// submenus are not visited.
QStringList allMenuTexts(QMenuBar& bar)
{
    QStringList texts;
    for (QAction* top : bar.actions()) {
        texts << top->text();
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                texts << item->text();
    }
    return texts;
}

TEST_F(StationWindow, MenuHasEveryCommandAndOnlyTheImplementedOnesAreEnabled)
{
    startStation();
    // The main window's object name follows the same numbered naming as its controls.
    EXPECT_EQ(m_window->objectName(), QStringLiteral("dlg102"));
    MainMenu& menu = m_window->menu();
    // The menu is refreshed first, so the enabled states checked below are the ones the menu works
    // out for the state at start. No driver is running, so that state is the demo device.
    menu.refresh();
    struct Item {
        int command;
        const char* text;
        bool enabled;
    };
    // Each command with its exact text, accelerator marks included, and whether it is enabled at
    // start on the demo device.
    const Item items[] = {
        {kCmdAbout, "&About ZEMStation...", true},
        {kCmdDeviceSelect, "&Device select", true},
        {kCmdWorkingRegister, "Working &Register", false},
        {kCmdTuner, "&Tuner...", false},
        {kCmdProgramConfigurations, "&Program configurations", false},
        {kCmdTotTdt, "&TOT / TDT", true},
        {kCmdErrorInsertion, "&Error Insertion", true},
        {kCmdSubloop, "&Subloop", true},
        {kCmdModulator, "&Modulator...", false},
        {kCmdVersions, "&Versions", false},
        {kCmdAdministratorLogin, "&Administrator Login", false},
        {kCmdRestoreDefaults, "&Restore Defaults", true},
        {kCmdFpgaFirmwareUpdate, "FPGA Firmware update", false},
        {kCmdStandAloneFirmwareUpdate, "StandAlone Firmware update", false},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        QAction* action = menu.action(item.command);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromLatin1(item.text));
        // Each action's object name is "cmd" followed by its command number, so a command with
        // number 7 is named "cmd7".
        EXPECT_EQ(action->objectName(), QStringLiteral("cmd%1").arg(item.command));
        EXPECT_EQ(action->isEnabled(), item.enabled);
    }
    // A disabled command still carries its shortcut.
    EXPECT_EQ(menu.action(kCmdWorkingRegister)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    const QStringList texts = allMenuTexts(*m_window->menuBar());
    // These texts must not appear anywhere in the bar, either as menu titles or as items.
    EXPECT_FALSE(texts.contains(QStringLiteral("Tuner Registers")));
    EXPECT_FALSE(texts.contains(QStringLiteral("EEPromData")));
    EXPECT_TRUE(texts.contains(QStringLiteral("&Help")));
}

TEST_F(StationWindow, DeviceSelectFromTheMenuRunsTheDialogAndOpensTheChoice)
{
    startDriver("52", 1);
    startStation();
    ASSERT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVSAUSB")));
    m_answer = [](CDeviceSelDlg& dialog) { return chooseRow(dialog, QStringLiteral("Demo device")); };
    m_window->menu().action(kCmdDeviceSelect)->trigger();
    EXPECT_EQ(m_selectionRuns, 1);
    EXPECT_EQ(caption(), QStringLiteral("zemstation  (QV Demo Device)"));
    // Opening a board from the menu leaves a version check scheduled.
    EXPECT_TRUE(m_window->timers().versionCheckPending());
}

// "&Restore Defaults": the board's saved register words go back to their defaults, the tabs are
// built again for the board, and the play page applies its adaptations again.
TEST_F(StationWindow, RestoreDefaultsResetsTheBoardRebuildsTheTabsAndReappliesThePlayAdaptations)
{
    {
        // The profile is filled before the window starts, so the play page reads these values when
        // it is built. The block ends first, so this settings object is gone before the station
        // reads the profile.
        core::StationSettings settings;
        const QString play = QStringLiteral("Play");
        settings.writeInt(play, QStringLiteral("SubloopEnable"), 1);
        settings.writeInt(play, QStringLiteral("SubloopStart"), 200);
        settings.writeInt(play, QStringLiteral("SubloopEnd"), 800);
        settings.writeInt(play, QStringLiteral("ErrorInsertionEnable"), 1);
        settings.writeInt(play, QStringLiteral("ErrorInsertionMode"), 2);
        settings.writeInt(play, QStringLiteral("ErrorInsertionNumberOf"), 5);
        settings.writeInt(play, QStringLiteral("ErrorInsertionRepeateAfter"), 777);
    }
    startStation();
    zem::playback::CTabDlgPlayback* play = m_window->tabs().playbackPage();
    ASSERT_NE(play, nullptr);
    auto* slider = play->findChild<QSlider*>(core::controlName(playIds::kSlider));
    auto* serial = play->findChild<QWidget*>(core::controlName(playIds::kSerial));
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(serial, nullptr);
    ASSERT_FALSE(serial->isHidden());
    {
        core::BoardLease lease;
        ASSERT_TRUE(lease.valid());
        CQvRegisters registers(lease.board());
        // Flips bits 16 to 23 of word 0, so the registers no longer match their defaults and the
        // restore has something to undo.
        registers.registry().words[0] ^= 0x00FF0000u;
        ASSERT_FALSE(registers.CheckDefaults());
    }
    // Page state is changed by hand, the slider to 700 against the saved start of 200 and the
    // serial output hidden, so the rebuild's effect can be seen.
    slider->setValue(700);
    serial->hide();

    m_window->menu().action(kCmdRestoreDefaults)->trigger();

    {
        // The defaults, as the "Play" tab leaves them when the rebuilt tabs show it.
        const auto shown = zem::engine::playconfig::activationOf(qvapi::kRegisterDefaults[qvapi::kWordRecordConfig],
                                                                 qvapi::kRegisterDefaults[qvapi::kWordPlayConfig], false);
        core::BoardLease lease;
        ASSERT_TRUE(lease.valid());
        CQvRegisters registers(lease.board());
        // Words 0 and 1 are compared with what activationOf makes of the defaults, not with the
        // raw defaults, because the shown Play tab changes them.
        EXPECT_EQ(registers.registry().words[qvapi::kWordRecordConfig], shown.word0);
        EXPECT_EQ(registers.registry().words[qvapi::kWordPlayConfig], shown.word1);
        // Every other written word, from kWordOutputFileBitrate up to but not including
        // kWrittenWordCount, must be back at its default.
        for (unsigned word = qvapi::kWordOutputFileBitrate; word < qvapi::kWrittenWordCount; ++word)
            EXPECT_EQ(registers.registry().words[word], qvapi::kRegisterDefaults[word]) << word;
    }
    EXPECT_EQ(tabTexts(), (QStringList{QStringLiteral("Play"), QStringLiteral("Record")}));
    // The pointers taken before the restore are still used here, so the page objects outlive the
    // rebuild and only their state is reset.
    EXPECT_FALSE(serial->isHidden());
    // The slider is back at the saved SubloopStart of 200, not the 700 set by hand.
    EXPECT_EQ(slider->value(), 200);
    const CErrorInsertion& errors = play->decoder().getErrorInsertion();
    // The decoder holds the saved error-insertion values again.
    EXPECT_EQ(errors.isEnabled(), 1);
    EXPECT_EQ(errors.GetMode(), 2);
    EXPECT_EQ(errors.getCount(), 5);
    EXPECT_EQ(errors.getDistance(), 777);
}

// Answers the next modal dialog the station runs: `fill` sets its controls, then it is accepted.
// Polls for it, since the dialog runs only once the menu command has been handled.
void acceptNextDialog(std::function<void(QDialog&)> fill)
{
    // The timer has no parent and deletes itself after the first dialog it finds. It is armed
    // before the menu command is triggered, because the command blocks inside the dialog's modal
    // loop.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fill = std::move(fill)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        // Controls are filled before the accept, so the dialog hands over the filled values.
        fill(*dialog);
        dialog->accept();
    });
    poll->start();
}

// The "&Settings" menu opens the play page's three adaptation dialogs whatever the page's boxes
// show, and the page applies what they give (to the decoder; the boxes stay as they were).
TEST_F(StationWindow, SettingsMenuRunsThePlayAdaptationDialogs)
{
    {
        core::StationSettings settings;
        settings.writeInt(QStringLiteral("Play"), QStringLiteral("ErrorInsertionEnable"), 0);
        settings.writeInt(QStringLiteral("Play"), QStringLiteral("SubloopEnable"), 0);
        settings.writeInt(QStringLiteral("Play"), QStringLiteral("TotTdtEnable"), 0);
    }
    startStation();
    zem::playback::CTabDlgPlayback* play = m_window->tabs().playbackPage();
    ASSERT_NE(play, nullptr);
    auto* errorBox = play->findChild<QAbstractButton*>(core::controlName(playIds::kErrorInsertion));
    ASSERT_FALSE(errorBox->isChecked());

    acceptNextDialog([](QDialog& dialog) {
        namespace errorIds = zem::playback::ids::errorInsertion;
        // Combo index 2 comes back as mode 3, one above the index.
        dialog.findChild<QComboBox*>(core::controlName(errorIds::kMode))->setCurrentIndex(2);
        dialog.findChild<QLineEdit*>(core::controlName(errorIds::kNumber))->setText(QStringLiteral("3"));
        dialog.findChild<QLineEdit*>(core::controlName(errorIds::kRepeatAfter))->setText(QStringLiteral("4321"));
    });
    m_window->menu().action(kCmdErrorInsertion)->trigger();
    const CErrorInsertion& errors = play->decoder().getErrorInsertion();
    EXPECT_EQ(errors.GetMode(), 3);
    EXPECT_EQ(errors.getCount(), 3);
    EXPECT_EQ(errors.getDistance(), 4321);
    // The dialog changes only the decoder's values: enabled stays at the saved 0 and the page's
    // check box stays clear.
    EXPECT_EQ(errors.isEnabled(), 0);
    EXPECT_FALSE(errorBox->isChecked());

    acceptNextDialog([](QDialog& dialog) {
        dialog.findChild<QAbstractButton*>(core::controlName(zem::playback::ids::totTdt::kCurrentTime))->click();
    });
    m_window->menu().action(kCmdTotTdt)->trigger();

    acceptNextDialog([](QDialog& dialog) {
        namespace subloopIds = zem::playback::ids::subloop;
        // Spin values are stored ten times larger: 30 becomes SubloopStart 300 and 60 becomes
        // SubloopEnd 600.
        dialog.findChild<QSpinBox*>(core::controlName(subloopIds::kStop))->setValue(60);
        dialog.findChild<QSpinBox*>(core::controlName(subloopIds::kStart))->setValue(30);
    });
    m_window->menu().action(kCmdSubloop)->trigger();
    // Settings are written when the window closes, so they are read only after closeStation.
    closeStation();
    core::StationSettings settings;
    EXPECT_EQ(settings.getInt(QStringLiteral("Play"), QStringLiteral("SubloopStart"), -1), 300);
    EXPECT_EQ(settings.getInt(QStringLiteral("Play"), QStringLiteral("SubloopEnd"), -1), 600);
    EXPECT_EQ(settings.getInt(QStringLiteral("Play"), QStringLiteral("SubloopEnable"), -1), 0);
    // Clicking the current-time button in the TOT/TDT dialog is stored as TotTdtTimeType 1.
    EXPECT_EQ(settings.getInt(QStringLiteral("Play"), QStringLiteral("TotTdtTimeType"), -1), 1);
    EXPECT_EQ(settings.getInt(QStringLiteral("Play"), QStringLiteral("TotTdtEnable"), -1), 0);
}

// Settings go to the profile when the window goes, and what is out of range in the profile comes
// back clamped at the next start.
TEST_F(StationWindow, GoodiesAreWrittenAtCloseAndReadBackClampedAtTheNextStart)
{
    {
        core::StationSettings settings;
        // Each value is outside its range: port 123456, edition -4 and TTL 300.
        settings.writeInt(QStringLiteral("Goodies"), QStringLiteral("DvbIpPort"), 123456);
        settings.writeInt(QStringLiteral("Goodies"), QStringLiteral("StreamlensEdition"), -4);
        settings.writeInt(QStringLiteral("Goodies"), QStringLiteral("DvbIpTtl"), 300);
        settings.writeString(QStringLiteral("Goodies"), QStringLiteral("VideoLanPath"), QStringLiteral("/usr/bin/vlc"));
        settings.writeInt(QStringLiteral("Record"), QStringLiteral("FileLoopCnt"), 0);
    }
    startStation();
    // Clamped on read: the port to 65535, the edition to 0 and the TTL to 255.
    EXPECT_EQ(m_window->goodies().dvbIpPort, 65535);
    EXPECT_EQ(m_window->goodies().streamlensEdition, 0);
    EXPECT_EQ(m_window->goodies().dvbIpTtl, 255);
    // A key absent from the profile reads as an empty interface.
    EXPECT_TRUE(m_window->goodies().dvbIpInterface.isEmpty());
    EXPECT_EQ(m_window->goodies().videoLanPath, QStringLiteral("/usr/bin/vlc"));
    closeStation();

    core::StationSettings settings;
    EXPECT_EQ(settings.getInt(QStringLiteral("Goodies"), QStringLiteral("DvbIpPort"), 0), 65535);
    EXPECT_EQ(settings.getInt(QStringLiteral("Goodies"), QStringLiteral("StreamlensEdition"), 7), 0);
    EXPECT_EQ(settings.getInt(QStringLiteral("Goodies"), QStringLiteral("DvbIpTtl"), 0), 255);
    EXPECT_EQ(settings.getString(QStringLiteral("Goodies"), QStringLiteral("DvbIpInterface"), QStringLiteral("unset")),
              QString());
    // StreamlensPort was never written before this start, so closing writes its default of 5000.
    EXPECT_EQ(settings.getInt(QStringLiteral("Goodies"), QStringLiteral("StreamlensPort"), 0), 5000);
    EXPECT_EQ(settings.getString(QStringLiteral("Goodies"), QStringLiteral("VideoLanPath"), QString()),
              QStringLiteral("/usr/bin/vlc"));
    // The record page wrote its section with the count clamped.
    EXPECT_EQ(settings.getInt(QStringLiteral("Record"), QStringLiteral("FileLoopCnt"), 0), 1);

    // The next start reads what the last one wrote.
    startStation();
    EXPECT_EQ(m_window->goodies().dvbIpPort, 65535);
    EXPECT_EQ(m_window->goodies().videoLanPath, QStringLiteral("/usr/bin/vlc"));
}

// The window opens where and as large as it was closed; the first time as large as the pages ask
// for, as far as the screen has room.
TEST_F(StationWindow, RemembersItsGeometry)
{
    // With no profile, the first start has no saved geometry and falls back to the size hint.
    QFile::remove(core::StationSettings().fileName());
    startStation();
    const QSize available = m_window->screen()->availableGeometry().size();
    // The size hint is cut to the screen's available area but never goes below the minimum size.
    const QSize wanted = m_window->sizeHint().boundedTo(available).expandedTo(m_window->minimumSize());
    EXPECT_EQ(m_window->size(), wanted);
    // An odd offset from the minimum gives a size that neither the hint nor the minimum would
    // produce by chance.
    const QSize chosen = m_window->minimumSize() + QSize(37, 23);
    ASSERT_NE(chosen, wanted);
    m_window->resize(chosen);
    closeStation();

    startStation();
    EXPECT_EQ(m_window->size(), chosen);
}

// Closing releases the board in the shared store, so another station may take it.
TEST_F(StationWindow, ClosingReleasesTheBoard)
{
    startDriver("52", 1);
    startStation();
    _SBoardOpenParams current{};
    ASSERT_TRUE(core::GetCurrentBoardParams(current));
    ASSERT_GE(current.index, 0);
    // Copied before the close, because closing clears the current board.
    const _SBoardOpenParams held = current;
    CQvDeviceList list;
    // While the station is open, the shared list reports its board as taken.
    EXPECT_FALSE(list.IsBoardFree(&held));
    closeStation();
    EXPECT_TRUE(list.IsBoardFree(&held));
    EXPECT_FALSE(core::GetCurrentBoardParams(current));
    // After the close, no board is current and the manager holds none.
    EXPECT_EQ(CQvBoardManager::Instance()->boardCount(), 0u);
}

// A script stops the station with SIGTERM: the window closes the normal way and the settings
// are written.
TEST_F(StationWindow, SigtermClosesTheStationAndItsSettingsAreWritten)
{
    {
        core::StationSettings settings;
        // -7 is out of range and comes back as 0 once the SIGTERM close has written the settings.
        settings.writeInt(QStringLiteral("Goodies"), QStringLiteral("VideoLanPort"), -7);
    }
    // The signal is sent from the application's own event loop 300 ms after it starts running, so
    // run must return normally, with 0.
    QTimer::singleShot(300, [] { ::kill(::getpid(), SIGTERM); });
    CDVBRecorderApp station;
    EXPECT_EQ(station.run(QStringList{QStringLiteral("zemstation"), QStringLiteral("-regs")}), 0);
    core::StationSettings settings;
    EXPECT_EQ(settings.getInt(QStringLiteral("Goodies"), QStringLiteral("VideoLanPort"), 1), 0);
    EXPECT_FALSE(QApplication::topLevelWidgets().contains(nullptr));
    _SBoardOpenParams current{};
    EXPECT_FALSE(core::GetCurrentBoardParams(current));
}

TEST_F(StationWindow, FpgaProgrammingRunsBehindTheWaitDialogAndJoins)
{
    startStation();
    FpgaProgrammer& programmer = m_window->fpgaProgrammer();
    bool dialogShownModally = false;
    // The dialog's state is checked at the moment the signal fires, because by the time program
    // returns the dialog is gone.
    QObject::connect(&programmer, &FpgaProgrammer::waitDialogShown, [&] {
        auto* dialog = m_window->findChild<InitWaitDlg*>(core::dialogName(InitWaitDlg::kDialogId));
        dialogShownModally = dialog && dialog->isVisible() && dialog->isModal();
    });
    // program returns only once the work is done: afterwards busy is false and the wait dialog no
    // longer exists.
    const bool programmed = programmer.program(FPGA_MODE_DVB_PLAY);
    EXPECT_TRUE(dialogShownModally);
    EXPECT_FALSE(programmer.busy());
    EXPECT_EQ(m_window->findChild<InitWaitDlg*>(core::dialogName(InitWaitDlg::kDialogId)), nullptr);
    // The thread's answer is the board's: the same call made directly agrees.
    core::BoardLease lease;
    ASSERT_TRUE(lease.valid());
    EXPECT_EQ(programmed, lease->ProgramFPGA(FPGA_MODE_DVB_PLAY) != FALSE);
}

// Opening a board starts the 90 s FPGA watchdog; a board whose FPGA is not loading is left alone
// when it fires.
TEST_F(StationWindow, TheFpgaWatchdogLeavesABoardThatIsNotLoading)
{
    startDriver("52", 1);
    startStation();
    // Opening the board armed the watchdog. Calling the check directly stands in for the timer
    // firing, and clears the pending flag.
    EXPECT_TRUE(m_window->timers().fpgaWatchdogPending());
    const QString before = caption();
    m_window->timers().checkFpgaStillLoading();
    EXPECT_FALSE(m_window->timers().fpgaWatchdogPending());
    EXPECT_EQ(caption(), before);
    EXPECT_TRUE(m_messages.empty());
}

TEST(InitWaitDlg, EscapeAndEnterDoNotCloseIt)
{
    // Escape, Return, Enter and reject all leave the dialog open; only finish closes it.
    InitWaitDlg wait;
    wait.show();
    QTest::keyClick(&wait, Qt::Key_Escape);
    QTest::keyClick(&wait, Qt::Key_Return);
    QTest::keyClick(&wait, Qt::Key_Enter);
    wait.reject();
    EXPECT_TRUE(wait.isVisible());
    wait.finish();
    EXPECT_FALSE(wait.isVisible());
}

TEST(DeviceWatcher, ReportsSocketsAsDevicePathsAndIgnoresOtherFiles)
{
    QTemporaryDir root;
    const QString directory = root.filePath(QStringLiteral("run"));
    // The directory does not exist yet, but start still succeeds.
    DeviceWatcher watcher(directory, nullptr);
    EXPECT_TRUE(watcher.start());
    QSignalSpy arrived(&watcher, &DeviceWatcher::deviceArrived);
    QSignalSpy removed(&watcher, &DeviceWatcher::deviceRemoved);

    // The directory appears later: found by the poll.
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString name = QStringLiteral("USB#VID_1234&PID_0034#1-2#{GUID}");
    const QByteArray socketPath = QFile::encodeName(directory + QLatin1Char('/') + name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path; the address was zero-filled, so the copied path
    // stays zero-terminated.
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A plain file in the same directory must not be reported: arrivals stay at one.
    std::ofstream(QFile::encodeName(directory + QStringLiteral("/other.failed")).constData()) << "x";

    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 1; }, 3000));
    EXPECT_EQ(arrived.at(0).at(0).toString(), QStringLiteral("\\\\?\\") + name);
    ::close(fd);
    ::unlink(socketPath.constData());
    // Closing and unlinking the socket is reported once as a removal of the same path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.count() == 1; }, 3000));
    EXPECT_EQ(removed.at(0).at(0).toString(), QStringLiteral("\\\\?\\") + name);
    EXPECT_EQ(arrived.count(), 1);
}

TEST(CrashReporter, ACrashLeavesALocalReportWithABacktrace)
{
    QTemporaryDir state;
    // XDG_STATE_HOME is pointed at a temporary directory so the report lands there. The parent
    // restores it after the child has ended.
    const std::string previous = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child raises SIGSEGV only if the reporter installed itself; otherwise it raises SIGKILL,
    // so the signal check below fails. _exit(3) is reached only if raise returns.
    if (child == 0) {
        CrashReporter reporter;
        ::raise(reporter.installed() ? SIGSEGV : SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::setenv("XDG_STATE_HOME", previous.c_str(), 1);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The report must name the signal by number, and SIGSEGV is signal 11 on Linux.
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The report file is named after the crashed child's process id.
    QFile report(state.filePath(QStringLiteral("zemstation/crash-%1.txt").arg(child)));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(text.startsWith("Problem report for ZEMstation\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("cause: signal 11")) << text.toStdString();
    EXPECT_TRUE(text.contains("backtrace:\n")) << text.toStdString();
}

} // namespace
} // namespace zem::shell::test
