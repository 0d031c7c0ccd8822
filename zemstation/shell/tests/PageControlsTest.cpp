/*
 * Checks that the numbered controls of the Play and Record pages match the control tables that
 * drive them, and that choosing a kind re-applies those tables. makePage hides which page is built
 * behind PageUnderTest, and controlSetOf gives the matching table, so each parameterized suite
 * runs once per page with the same body. The suites cover table ids mapping to exactly one widget
 * that keeps its layout slot when hidden, extra ids found once, per-kind visibility and enabling
 * on the demo board, the default bitrates and the action buttons that stay disabled. Every test
 * uses PageTest, whose board setup activation depends on.
 */
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "PageFixture.h"
#include "zemstation/playback/TabDlgPlayCtrls.h"
#include "zemstation/recording/TabDlgRecCtrls.h"
#include "zemstation/core/CurrentBoard.h"

#include "engine/RecordRegisters.h"
#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSizePolicy>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

namespace playIds = zem::playback::ids;
namespace recordIds = zem::recording::ids;

using zem::pages::test::control;
using zem::pages::test::PageTest;
using zem::playback::CTabDlgPlayback;
using zem::recording::CTabDlgRecord;

// Chooses which page a parameterized case builds; nameOf turns it into the suffix of the test
// name.
enum class Page { Play, Record };

// What a test needs of either page, whichever it is.
struct PageUnderTest {
    // Owns the page; the two functions below capture a raw pointer to the same object, so they may
    // only be called while this pointer still holds it.
    std::unique_ptr<QWidget> widget;
    std::function<void(bool)> activate;
    std::function<int()> mode;
};

// Builds the page with new and hands it straight to the unique_ptr; the lambdas keep the typed
// pointer so activate and mode reach the concrete class without a cast.
PageUnderTest makePage(Page page)
{
    if (page == Page::Play) {
        auto* play = new CTabDlgPlayback;
        return {std::unique_ptr<QWidget>(play), [play](bool on) { play->activate(on); },
                [play] { return play->mode(); }};
    }
    auto* record = new CTabDlgRecord;
    return {std::unique_ptr<QWidget>(record), [record](bool on) { record->activate(on); },
            [record] { return record->mode(); }};
}

// A fresh control table of the same page kind; the tests only read its ids and count from it.
std::unique_ptr<zem::core::CDlgControlSet> controlSetOf(Page page)
{
    if (page == Page::Play)
        return std::make_unique<zem::playback::CTabDlgPlayCtrls>();
    return std::make_unique<zem::recording::CTabDlgRecCtrls>();
}

// Gives "Play" or "Record", which are valid gtest parameter names (letters only).
const char* nameOf(Page page)
{
    return page == Page::Play ? "Play" : "Record";
}

// Ids the record table carries for controls its page does not have.
const std::set<int> kNotOnThePage = {recordIds::kNotOnPage1097, recordIds::kNotOnPage1129};

class EveryTableControl : public PageTest, public testing::WithParamInterface<Page> {};

TEST_P(EveryTableControl, IsOneWidgetOnThePageThatKeepsItsPlaceWhenHidden)
{
    const PageUnderTest page = makePage(GetParam());
    const auto set = controlSetOf(GetParam());
    // Guards against an empty table, which would let the loop below pass without checking
    // anything.
    ASSERT_GT(set->controlCount(), 0);
    int checked = 0;
    for (int i = 0; i < set->controlCount(); ++i) {
        const int id = set->controlIds()[i];
        // These two record ids have no widget on the page, so looking them up would fail the
        // single-widget check.
        if (kNotOnThePage.count(id))
            continue;
        SCOPED_TRACE("control " + std::to_string(id));
        // findChildren searches recursively by object name, so a size of 1 rules out both a
        // missing widget and a duplicate name.
        const auto found = page.widget->findChildren<QWidget*>(zem::core::controlName(id));
        ASSERT_EQ(found.size(), 1);
        // Hiding a control for one mode must not let the layout shift its neighbours into the gap.
        EXPECT_TRUE(found.front()->sizePolicy().retainSizeWhenHidden());
        ++checked;
    }
    // On Play every id is checked; on Record the two ids in kNotOnThePage are skipped, so a table
    // of N ids gives N - 2. This holds only while both ids appear once in the record table and
    // neither in the play table.
    EXPECT_EQ(checked, set->controlCount() - (GetParam() == Page::Record ? 2 : 0));
    // Runs for both pages: the skipped ids must have no widget at all, so the lookup must come
    // back null.
    for (int id : kNotOnThePage)
        EXPECT_EQ(control(*page.widget, id), nullptr) << id;
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryTableControl, testing::Values(Page::Play, Page::Record),
                         [](const testing::TestParamInfo<Page>& pageInfo) { return nameOf(pageInfo.param); });

// The other numbered controls of the pages, which no control set touches.
struct ExtraControlsCase {
    Page page;
    std::vector<int> ids;
};

class PageExtraControls : public PageTest, public testing::WithParamInterface<ExtraControlsCase> {};

// Ids outside every control set; each must still name exactly one widget so code looking it up
// finds it.
TEST_P(PageExtraControls, ExistOnce)
{
    const PageUnderTest page = makePage(GetParam().page);
    for (int id : GetParam().ids)
        EXPECT_EQ(page.widget->findChildren<QWidget*>(zem::core::controlName(id)).size(), 1) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageExtraControls,
    testing::Values(
        // Source, network input, displays and buffer scope of the play page.
        ExtraControlsCase{Page::Play, {playIds::kFileSource, playIds::kNetworkSource, playIds::kNetworkProtocol, playIds::kNetworkPort, playIds::kNetworkOpen, playIds::kPlayTime, playIds::kLoopCount, playIds::kStreamTime, playIds::kBufferScope}},
        // Record select, loop recording, size, time, bitrate texts, scope and the run buttons.
        ExtraControlsCase{Page::Record,
                          {recordIds::kSelectInput, recordIds::kLoop, recordIds::kLoopCount, recordIds::kLoopCountSpin, recordIds::kRecordedSize, recordIds::kRecordedTime, recordIds::kBitrateError, recordIds::kNoPcr, recordIds::kBufferScope, recordIds::kStart, recordIds::kMonitor, recordIds::kStop, recordIds::kResetCounters}}),
    [](const testing::TestParamInfo<ExtraControlsCase>& caseInfo) { return nameOf(caseInfo.param.page); });

// On the demo board (device type 255), choosing a kind re-applies the control set for that mode.
struct KindCase {
    // Used both as the test name and by PrintTo.
    const char* name;
    Page page;
    int kindButton;
    // Expected mode after the choice: DVB 0, SMPTE 1, Raw 2, test packets 3, as the cases below
    // use them.
    int mode;
    int controlId;
    bool visible;
    bool enabled;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class KindChoice : public PageTest, public testing::WithParamInterface<KindCase> {};

TEST_P(KindChoice, AppliesTheControlSetOfTheNewMode)
{
    const KindCase& c = GetParam();
    const PageUnderTest page = makePage(c.page);
    page.activate(true);
    auto* kind = control<QAbstractButton>(*page.widget, c.kindButton);
    ASSERT_NE(kind, nullptr);
    // Programmatic: the demo board's table leaves only "&DVB" enabled for the operator.
    kind->setChecked(true);

    // setChecked triggers the page's toggle handling synchronously, so the mode has already
    // changed here.
    EXPECT_EQ(page.mode(), c.mode);
    QWidget* target = control(*page.widget, c.controlId);
    ASSERT_NE(target, nullptr);
    // The page is never shown, so isVisible would be false for everything; isVisibleTo tells
    // whether the control would show once the page does.
    EXPECT_EQ(target->isVisibleTo(page.widget.get()), c.visible);
    EXPECT_EQ(target->isEnabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(DemoBoard, KindChoice,
                         testing::Values(
                             // Play: type 255 column.
                             KindCase{"PlayDvbHidesBlanking", Page::Play, playIds::kKindDvb, 0, playIds::kBlanking, false, true},
                             KindCase{"PlaySmpteShowsBlanking", Page::Play, playIds::kKindSmpte, 1, playIds::kBlanking, true, true},
                             KindCase{"PlaySmpteHidesPcr", Page::Play, playIds::kKindSmpte, 1, playIds::kPcr, false, true},
                             KindCase{"PlayDvbHidesCompactFlash", Page::Play, playIds::kKindDvb, 0, playIds::kCompactFlash, false, true},
                             KindCase{"PlayRawShowsDisabledOutputBitrate", Page::Play, playIds::kKindRaw, 2, playIds::kOutputBitrate, true, false},
                             KindCase{"PlayRawDisablesParallelLvds", Page::Play, playIds::kKindRaw, 2, playIds::kParallelLvds, true, false},
                             KindCase{"PlayTestPacketsShowNullPackets", Page::Play, playIds::kKindTestPackets, 3, playIds::kNullPackets, true, true},
                             KindCase{"PlayTestPacketsHideFileBitrate", Page::Play, playIds::kKindTestPackets, 3, playIds::kFileBitrate, false, true},
                             // Record: type 255 column.
                             KindCase{"RecordDvbHidesOptions", Page::Record, recordIds::kKindDvb, 0, recordIds::kOptions, false, true},
                             KindCase{"RecordSmpteShowsOptions", Page::Record, recordIds::kKindSmpte, 1, recordIds::kOptions, true, true},
                             KindCase{"RecordSmpteShowsFlywheel", Page::Record, recordIds::kKindSmpte, 1, recordIds::kFlywheel, true, true},
                             KindCase{"RecordSmpteHidesPidFiltering", Page::Record, recordIds::kKindSmpte, 1, recordIds::kPidFiltering, false, true},
                             KindCase{"RecordRawShowsBitrate", Page::Record, recordIds::kKindRaw, 2, recordIds::kBitrate, true, true},
                             KindCase{"RecordRawHidesDataErrors", Page::Record, recordIds::kKindRaw, 2, recordIds::kDataErrors, false, true},
                             KindCase{"RecordRawDisablesParallelLvds", Page::Record, recordIds::kKindRaw, 2, recordIds::kParallelLvds, true, false}),
                         [](const testing::TestParamInfo<KindCase>& caseInfo) { return caseInfo.param.name; });

// Switching SMPTE then back to DVB must apply the DVB set afresh: PCR reappears and blanking,
// shown under SMPTE, hides again.
TEST_F(PageTest, PlayKindBackToDvbRestoresItsControls)
{
    CTabDlgPlayback page;
    page.activate(true);
    control<QAbstractButton>(page, playIds::kKindSmpte)->setChecked(true);
    // Without this the later visibility check could pass only because PCR was never hidden.
    ASSERT_FALSE(control(page, playIds::kPcr)->isVisibleTo(&page));
    control<QAbstractButton>(page, playIds::kKindDvb)->setChecked(true);
    EXPECT_EQ(page.mode(), 0);
    EXPECT_TRUE(control(page, playIds::kPcr)->isVisibleTo(&page));
    EXPECT_FALSE(control(page, playIds::kBlanking)->isVisibleTo(&page));
}

// The page starts in the kind it is given; shown, it takes the kind the board's record word holds.
TEST_F(PageTest, RecordStartsInTheKindItIsGiven)
{
    // applyControlSet runs before activate so the mode still reflects the kind given to the
    // constructor.
    CTabDlgRecord page(CTabDlgRecord::Kind::Smpte);
    page.applyControlSet();
    EXPECT_EQ(page.mode(), 1);
    EXPECT_TRUE(control<QAbstractButton>(page, recordIds::kKindSmpte)->isChecked());
    EXPECT_TRUE(control(page, recordIds::kFlywheel)->isVisibleTo(&page));

    // Activation reads the board and switches the page to the kind the record word holds, which
    // may differ from SMPTE.
    page.activate(true);
    zem::core::BoardLease lease;
    ASSERT_TRUE(lease.valid());
    // Refreshes the lease's copy of the board registers before CQvRegisters reads the record word
    // out of it.
    lease->GetRegisters();
    CQvRegisters registers(lease.board());
    const auto boardKind = zem::engine::recordKindOf(registers.registry().words[qvapi::kWordRecordConfig]);
    // Compared as int because the page's Kind and the engine's record kind are separate enum
    // types.
    EXPECT_EQ(static_cast<int>(page.kind()), static_cast<int>(boardKind));
    EXPECT_EQ(page.mode(), static_cast<int>(boardKind));
}

// No activation needed: the trees follow the kind buttons alone, disabled for raw recording and
// for test packets.
TEST_F(PageTest, TreesFollowTheKind)
{
    CTabDlgRecord record;
    control<QAbstractButton>(record, recordIds::kKindRaw)->setChecked(true);
    EXPECT_FALSE(record.findChild<QWidget*>(QStringLiteral("pidInformationTree"))->isEnabled());
    control<QAbstractButton>(record, recordIds::kKindDvb)->setChecked(true);
    EXPECT_TRUE(record.findChild<QWidget*>(QStringLiteral("pidInformationTree"))->isEnabled());

    CTabDlgPlayback play;
    control<QAbstractButton>(play, playIds::kKindTestPackets)->setChecked(true);
    EXPECT_FALSE(play.findChild<QWidget*>(QStringLiteral("fileInformationTree"))->isEnabled());
    EXPECT_FALSE(play.findChild<QWidget*>(QStringLiteral("programInformationTree"))->isEnabled());
}

TEST_F(PageTest, FileInformationTreeIsEmptyUntilAFileIsExamined)
{
    CTabDlgPlayback page;
    page.activate(true);
    auto* tree = page.findChild<QTreeWidget*>(QStringLiteral("fileInformationTree"));
    ASSERT_NE(tree, nullptr);
    // The tree gets items only when a file is examined, not on activation.
    EXPECT_EQ(tree->topLevelItemCount(), 0);
}

// "D&efault" without an examined file: no measured bitrate, so a stream gets the fallback rate in
// both edits, while the test packet generator plays no file and takes the (absent) measurement as
// its output rate.
struct DefaultBitrateCase {
    const char* name;
    int kindButton;
    const char* fileBitrate;
    const char* outputBitrate;
};

void PrintTo(const DefaultBitrateCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayDefaultBitrates : public PageTest, public testing::WithParamInterface<DefaultBitrateCase> {};

// The kind is chosen first because the defaults depend on it.
TEST_P(PlayDefaultBitrates, FillBothEdits)
{
    const DefaultBitrateCase& c = GetParam();
    CTabDlgPlayback page;
    page.activate(true);
    control<QAbstractButton>(page, c.kindButton)->setChecked(true);
    auto* defaults = control<QAbstractButton>(page, playIds::kDefaultBitrates);
    // Checked before the click so a disabled button fails here instead of silently doing nothing.
    ASSERT_TRUE(defaults->isEnabled());
    defaults->click();
    EXPECT_EQ(control<QLineEdit>(page, playIds::kFileBitrate)->text(), QString::fromLatin1(c.fileBitrate));
    EXPECT_EQ(control<QLineEdit>(page, playIds::kOutputBitrate)->text(), QString::fromLatin1(c.outputBitrate));
}

// DVB gets the fallback 40000000 in both edits; test packets get "0", the absent measurement, in
// both.
INSTANTIATE_TEST_SUITE_P(DemoBoard, PlayDefaultBitrates,
                         testing::Values(DefaultBitrateCase{"Dvb", playIds::kKindDvb, "40000000", "40000000"},
                                         DefaultBitrateCase{"TestPackets", playIds::kKindTestPackets, "0", "0"}),
                         [](const testing::TestParamInfo<DefaultBitrateCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

// The tools arrive with their engines; until then their buttons stay disabled whatever the
// control set says. Pause and stop wait for a play, stop for a recording.
struct ActionCase {
    Page page;
    std::vector<int> kindButtons;
    std::vector<int> actions;
};

class PageActions : public PageTest, public testing::WithParamInterface<ActionCase> {};

// checkActions runs after creation, after activation and after each kind, since the control set is
// re-applied on each of them.
TEST_P(PageActions, StayDisabledInEveryKind)
{
    const PageUnderTest page = makePage(GetParam().page);
    const auto checkActions = [&](const char* when) {
        for (int id : GetParam().actions) {
            QWidget* action = control(*page.widget, id);
            // An ASSERT inside the lambda returns only from the lambda, so later ids of this call
            // are skipped but the test goes on.
            ASSERT_NE(action, nullptr) << id;
            EXPECT_FALSE(action->isEnabled()) << id << " " << when;
        }
    };
    checkActions("after creation");
    page.activate(true);
    checkActions("after activation");
    for (int kindButton : GetParam().kindButtons) {
        control<QAbstractButton>(*page.widget, kindButton)->setChecked(true);
        // The temporary string lives until the end of this full expression, so the c_str pointer
        // stays valid for the whole call.
        checkActions(("after kind " + std::to_string(kindButton)).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageActions,
                         testing::Values(ActionCase{Page::Play,
                                                    {playIds::kKindSmpte, playIds::kKindRaw, playIds::kKindTestPackets, playIds::kKindDvb},
                                                    {playIds::kPause, playIds::kStop, playIds::kNetworkOpen, playIds::kHexEdit, playIds::kTsAnalyzer, playIds::kViewer, playIds::kT2FileGen}},
                                         ActionCase{Page::Record,
                                                    {recordIds::kKindSmpte, recordIds::kKindRaw, recordIds::kKindDvb},
                                                    {recordIds::kStop, recordIds::kHexEdit, recordIds::kTsAnalyzer, recordIds::kViewer}}),
                         [](const testing::TestParamInfo<ActionCase>& caseInfo) {
                             return nameOf(caseInfo.param.page);
                         });

// Activating and deactivating both pages without a running engine must leave them stopped and in
// mode 0.
TEST_F(PageTest, NothingRunsBeforeTheEngines)
{
    CTabDlgPlayback play;
    CTabDlgRecord record;
    EXPECT_FALSE(play.isRunning());
    EXPECT_FALSE(record.isRunning());
    play.activate(true);
    record.activate(true);
    play.activate(false);
    record.activate(false);
    EXPECT_EQ(play.mode(), 0);
    EXPECT_EQ(record.mode(), 0);
}

}  // namespace
