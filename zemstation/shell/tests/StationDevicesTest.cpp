// The main window with the real driver: which board it opens at start, what happens when boards
// arrive and leave, and how boards of another station are shown.

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/tests/ClaimingStation.h"

#include "StationFixture.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/shell/DeviceWatcher.h"
#include "zemstation/shell/StationTabs.h"

#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/recording/TabDlgRecord.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>


namespace zem::shell::test {
namespace {

namespace playIds = zem::playback::ids;
namespace recordIds = zem::recording::ids;

using StationDevices = StationFixture;

// Whether a numbered control of a page is shown by the page's control set.
bool shownOn(const QWidget* page, int id)
{
    const auto* control = page ? page->findChild<QWidget*>(core::controlName(id)) : nullptr;
    return control && !control->isHidden();
}

bool demoIsCurrent()
{
    _SBoardOpenParams current{};
    return core::GetCurrentBoardParams(current) && current.index == -1;
}

TEST_F(StationDevices, StartsOnTheDemoDeviceWithoutADriverAndSaysNothing)
{
    startStation();
    EXPECT_EQ(caption(), QStringLiteral("zemstation  (QV Demo Device)"));
    EXPECT_EQ(tabTexts(), (QStringList{QStringLiteral("Play"), QStringLiteral("Record")}));
    EXPECT_TRUE(demoIsCurrent());
    EXPECT_EQ(m_selectionRuns, 0);
    // The demo device's control sets: both outputs and loop-through shown.
    EXPECT_TRUE(shownOn(m_window->tabs().playbackPage(), playIds::kSerial));
    EXPECT_TRUE(shownOn(m_window->tabs().playbackPage(), playIds::kParallelLvds));
    EXPECT_TRUE(shownOn(m_window->tabs().recordPage(), recordIds::kLoopThroughAsi));
    QTest::qWait(50);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(m_window->isVisible());
}

// While a page plays or records, the operator cannot leave it for the other tab; when it ends, and
// when another board is opened, both tabs can be chosen again.
struct RunningPageCase {
    const char* name;
    int runningTab;
    int otherTab;
};

void PrintTo(const RunningPageCase& c, std::ostream* out)
{
    *out << c.name;
}

class RunningPage : public StationFixture, public testing::WithParamInterface<RunningPageCase> {
protected:
    QTabWidget& tabWidget() const { return *m_window->findChild<QTabWidget*>(core::controlName(StationTabs::kTabControlId)); }
    // Selects a tab as the operator does, with the mouse.
    void clickTab(int index) const
    {
        QTabBar* bar = tabWidget().tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
};

TEST_P(RunningPage, DisablesTheOtherTabUntilItEnds)
{
    const RunningPageCase& c = GetParam();
    startStation();
    ASSERT_EQ(tabTexts(), (QStringList{QStringLiteral("Play"), QStringLiteral("Record")}));
    clickTab(c.runningTab);
    ASSERT_EQ(tabWidget().currentIndex(), c.runningTab);
    auto* running = qobject_cast<core::TabPage*>(tabWidget().widget(c.runningTab));
    ASSERT_NE(running, nullptr);

    running->setOtherTabsEnabled(false);
    EXPECT_FALSE(tabWidget().isTabEnabled(c.otherTab));
    EXPECT_TRUE(tabWidget().isTabEnabled(c.runningTab));
    clickTab(c.otherTab);
    EXPECT_EQ(tabWidget().currentIndex(), c.runningTab);

    running->setOtherTabsEnabled(true);
    EXPECT_TRUE(tabWidget().isTabEnabled(c.otherTab));
    clickTab(c.otherTab);
    EXPECT_EQ(tabWidget().currentIndex(), c.otherTab);

    // A board change builds the tabs afresh, all of them selectable.
    clickTab(c.runningTab);
    running->setOtherTabsEnabled(false);
    m_window->devices().openDemoDevice();
    for (int index : {0, 1}) {
        EXPECT_TRUE(tabWidget().isTabEnabled(index)) << index;
        EXPECT_TRUE(tabWidget().widget(index)->isEnabled()) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(DemoDevice, RunningPage,
                         testing::Values(RunningPageCase{"Play", 0, 1}, RunningPageCase{"Record", 1, 0}),
                         [](const testing::TestParamInfo<RunningPageCase>& param) { return std::string(param.param.name); });

TEST_F(StationDevices, OneUsableBoardIsOpenedWithoutAsking)
{
    startDriver("52", 1);
    startStation();
    EXPECT_EQ(m_selectionRuns, 0);
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVSAUSB DVB-S/S2/DSNG, "))) << caption().toStdString();
    EXPECT_FALSE(demoIsCurrent());
    EXPECT_EQ(tabTexts(), (QStringList{QStringLiteral("Play"), QStringLiteral("Record")}));
    // Device type 52 has no serial or parallel play output and no loop-through.
    EXPECT_FALSE(shownOn(m_window->tabs().playbackPage(), playIds::kSerial));
    EXPECT_FALSE(shownOn(m_window->tabs().playbackPage(), playIds::kParallelLvds));
    EXPECT_FALSE(shownOn(m_window->tabs().recordPage(), recordIds::kLoopThroughAsi));
    EXPECT_TRUE(shownOn(m_window->tabs().playbackPage(), playIds::kStatus));
}

TEST_F(StationDevices, TwoUsableBoardsAskOnceAndOpenTheChosenOne)
{
    startDriver("52,31", 2);
    QStringList offered;
    m_answer = [&](CDeviceSelDlg& dialog) {
        offered = itemTexts(dialog.freeList());
        return chooseRow(dialog, QStringLiteral("QVKAUSB"));
    };
    startStation();
    EXPECT_EQ(m_selectionRuns, 1);
    ASSERT_EQ(offered.size(), 3);
    EXPECT_EQ(offered[0], QStringLiteral("Demo device"));
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVKAUSB"))) << caption().toStdString();
    EXPECT_FALSE(demoIsCurrent());
}

TEST_F(StationDevices, CancellingTheChoiceKeepsTheDemoDevice)
{
    startDriver("52,31", 2);
    startStation();
    EXPECT_EQ(m_selectionRuns, 1);
    EXPECT_EQ(caption(), QStringLiteral("zemstation  (QV Demo Device)"));
}

// The driver ends with the current board: its socket goes, the station says so in a box that
// closes by itself after 3 s and goes on with the demo device.
TEST_F(StationDevices, TheLastBoardLeavingGivesTheDemoDeviceAfterASelfClosingMessage)
{
    startDriver("52", 1);
    startStation();
    ASSERT_FALSE(demoIsCurrent());
    ASSERT_TRUE(m_window->watcher().watching());

    QElapsedTimer clock;
    clock.start();
    // The removal is a note for a debugger, not a line on the operator's terminal.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_driver->stop());
    ASSERT_EQ(qvusb::test::DriverProcess::socketCount(m_runtimeDirectory), 0u);
    const bool told = QTest::qWaitFor([&] { return !m_messages.empty(); }, 8000);
    const std::string standardOutput = testing::internal::GetCapturedStdout();
    const std::string standardError = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(told);
    EXPECT_EQ(standardError.find("Device removed"), std::string::npos) << standardError;
    EXPECT_EQ(standardOutput.find("Device removed"), std::string::npos) << standardOutput;
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_EQ(m_messages[0].text, QStringLiteral("No QV-device present.\nEntering DEMO-mode."));
    EXPECT_TRUE(m_messages[0].closedItself);
    EXPECT_TRUE(demoIsCurrent());
    EXPECT_EQ(caption(), QStringLiteral("zemstation  (QV Demo Device)"));
    EXPECT_EQ(m_selectionRuns, 0);
}

TEST_F(StationDevices, TheCurrentBoardLeavingWithAnotherPresentSwitchesToDemoThenAsks)
{
    startDriver("52,31", 2);
    m_answer = [](CDeviceSelDlg& dialog) { return chooseRow(dialog, QStringLiteral("QVSAUSB")); };
    startStation();
    _SBoardOpenParams current{};
    ASSERT_TRUE(core::GetCurrentBoardParams(current));
    ASSERT_GE(current.index, 0);
    const QString removedPath = QString::fromLocal8Bit(current.path);

    bool wasOnDemo = false;
    QString captionWhileAsking;
    m_answer = [&](CDeviceSelDlg& dialog) {
        wasOnDemo = demoIsCurrent();
        captionWhileAsking = caption();
        return chooseRow(dialog, QStringLiteral("QVKAUSB"));
    };
    // Another board's removal changes nothing.
    m_window->devices().CheckDevices(DeviceHandling::CheckMode::Removal, QStringLiteral("\\\\?\\USB#VID_FFFF&PID_0001#9-9#{X}"));
    EXPECT_EQ(m_selectionRuns, 1);
    // The notification arrives as the watcher delivers it: queued, path in any case.
    m_window->devices().deviceRemoved(removedPath.toLower());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_selectionRuns == 2; }, 2000));
    EXPECT_TRUE(wasOnDemo);
    EXPECT_EQ(captionWhileAsking, QStringLiteral("zemstation  (QV Demo Device)"));
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVKAUSB"))) << caption().toStdString();
    EXPECT_TRUE(m_messages.empty());
}

// A station started before the driver sees the driver's directory appear and its board arrive.
TEST_F(StationDevices, ABoardArrivingWhileOnTheDemoDeviceIsOffered)
{
    startStation();
    ASSERT_TRUE(demoIsCurrent());
    m_answer = [](CDeviceSelDlg& dialog) { return chooseRow(dialog, QStringLiteral("QVSAUSB")); };
    startDriver("52", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_selectionRuns == 1 && !demoIsCurrent(); }, 5000));
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVSAUSB"))) << caption().toStdString();

    // With a real board current, an arrival changes nothing.
    m_window->devices().CheckDevices(DeviceHandling::CheckMode::Arrival, QStringLiteral("\\\\?\\anything"));
    EXPECT_EQ(m_selectionRuns, 1);
}

// Another station holds one board (a forked process claims it in the shared store). It is listed
// as in use, without "*"; the board this station uses is listed with "*".
TEST_F(StationDevices, BoardsOfAnotherStationAreListedAsInUse)
{
    startDriver("52,31", 2);
    {
        CQvDeviceList list;
        CQvBoardManager::Instance()->GetDeviceList(list);
    }
    qvapi::test::ClaimingStation other;
    ASSERT_TRUE(other.start(qvapi::CQVDevices::Instance().name(),
                            [](CQvDeviceList& list, const _SBoardOpenParams& params, int) {
                                return list.GetDeviceType(&params) == QVSAUSB;
                            }))
        << "the other station did not claim its board";

    // Only the QVKAUSB board is usable: it is opened without asking.
    startStation();
    EXPECT_EQ(m_selectionRuns, 0);
    ASSERT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVKAUSB"))) << caption().toStdString();

    QStringList free;
    QStringList inUse;
    m_answer = [&](CDeviceSelDlg& dialog) {
        free = itemTexts(dialog.freeList());
        inUse = itemTexts(dialog.inUseList());
        EXPECT_FALSE(dialog.inUseList().isEnabled());
        return int(QDialog::Rejected);
    };
    m_window->devices().CheckDevices(DeviceHandling::CheckMode::Menu);
    EXPECT_EQ(m_selectionRuns, 1);
    EXPECT_EQ(free, QStringList{QStringLiteral("Demo device")});
    ASSERT_EQ(inUse.size(), 2);
    ASSERT_EQ(inUse.filter(QStringLiteral("QVSAUSB")).size(), 1);
    ASSERT_EQ(inUse.filter(QStringLiteral("QVKAUSB")).size(), 1);
    EXPECT_FALSE(inUse.filter(QStringLiteral("QVSAUSB")).first().endsWith(QLatin1Char('*')));
    EXPECT_TRUE(inUse.filter(QStringLiteral("QVKAUSB")).first().endsWith(QLatin1Char('*')));
    // Cancel keeps the current board.
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVKAUSB")));
}

} // namespace
} // namespace zem::shell::test

namespace zem::shell::test {
namespace {

// A board plugged in while the dialog is open shows up in it at once, without a second dialog.
TEST_F(StationDevices, ADeviceArrivingWhileTheDialogIsOpenRefreshesItsLists)
{
    startStation();
    QStringList before;
    QStringList after;
    bool warningShown = true;
    m_answer = [&](CDeviceSelDlg& dialog) {
        before = itemTexts(dialog.freeList());
        startDriver("52", 1);
        m_window->devices().CheckDevices(DeviceHandling::CheckMode::Arrival, QStringLiteral("\\\\?\\arrived"));
        after = itemTexts(dialog.freeList());
        warningShown = !dialog.findChild<QWidget*>(core::controlName(CDeviceSelDlg::kFailedWarningId))->isHidden();
        return chooseRow(dialog, QStringLiteral("QVSAUSB"));
    };
    m_window->devices().CheckDevices(DeviceHandling::CheckMode::Menu);
    EXPECT_EQ(m_selectionRuns, 1);
    EXPECT_EQ(before, QStringList{QStringLiteral("Demo device")});
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[1].startsWith(QStringLiteral("QVSAUSB DVB-S/S2/DSNG "))) << after[1].toStdString();
    EXPECT_FALSE(warningShown);
    EXPECT_TRUE(caption().startsWith(QStringLiteral("zemstation  (QVSAUSB")));
}

} // namespace
} // namespace zem::shell::test
