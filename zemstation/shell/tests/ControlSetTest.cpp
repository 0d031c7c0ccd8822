// The control sets of the two tab pages: the codes per device type and mode, and what applying
// them does to the controls of a page.

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayCtrls.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecCtrls.h"
#include "zemstation/core/DlgControlSet.h"
#include "zemstation/core/NumberedControl.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace zem::shell {
namespace {

namespace playIds = zem::playback::ids;
namespace recordIds = zem::recording::ids;

using playback::CTabDlgPlayCtrls;
using recording::CTabDlgRecCtrls;

// One table lookup: which set, the device type code, the mode, the control id and the code
// expected for them.
struct CodeCase {
    const char* name;
    bool record; // the record set, else the playback set
    int type;
    int mode;
    int controlId;
    int code;
};

// The cases cover types that share an array (52 with 44, 63 with 61, 67 with 66 on playback) and
// the demo type 255. They also cover code 9 for controls left alone and codes 0..4. Types with no
// array answer 1: 100, 72 and -3 on playback, and 66, 67 and 200 on the record set.
const CodeCase kCodeCases[] = {
    {"PlayNoErrorsDemo", false, 255, 0, playIds::kStatus, 1},
    {"PlayHexEditWhilePlaying31", false, 31, 4, playIds::kHexEdit, 4},
    {"PlayHexEditSmpte44", false, 44, 1, playIds::kHexEdit, 4},
    {"PlayHexEditSmpte52SameArrayAs44", false, 52, 1, playIds::kHexEdit, 4},
    {"PlayLoopWhilePlaying31Unchanged", false, 31, 4, playIds::kLoop, 9},
    {"PlayStopRaw61", false, 61, 2, playIds::kStop, 3},
    {"PlayStopRaw63SameArrayAs61", false, 63, 2, playIds::kStop, 3},
    {"PlayStopDemoIdle", false, 255, 0, playIds::kStop, 3},
    {"PlaySerial44Hidden", false, 44, 0, playIds::kSerial, 0},
    {"PlaySerialRaw61Hidden", false, 61, 2, playIds::kSerial, 0},
    {"PlayLvds31Dvb", false, 31, 0, playIds::kParallelLvds, 3},
    {"PlayLvdsDemoRaw", false, 255, 2, playIds::kParallelLvds, 3},
    {"PlayIfRf66", false, 66, 0, playIds::kIfRf, 3},
    {"PlayIfRf67SameArrayAs66", false, 67, 3, playIds::kIfRf, 3},
    {"Play188DvbUnchanged", false, 70, 0, playIds::kPacketSize188, 9},
    {"Play204HwGen31", false, 31, 3, playIds::kPacketSize204, 4},
    {"PlayOutputBitrate31Dvb", false, 31, 0, playIds::kOutputBitrate, 2},
    {"PlayCompactFlash70", false, 70, 2, playIds::kCompactFlash, 1},
    {"PlayRfBitrate61Raw", false, 61, 2, playIds::kRfBitrate, 0},
    {"PlayT2GenAlwaysHidden", false, 255, 0, playIds::kT2FileGen, 0},
    {"PlayUnknownTypeEverythingOn", false, 100, 4, playIds::kT2FileGen, 1},
    {"PlayTypeAbove71EverythingOn", false, 72, 0, playIds::kSerial, 1},
    {"PlayTypeBelowZeroEverythingOn", false, -3, 0, playIds::kSerial, 1},
    {"RecBitrateDemoRaw", true, 255, 2, recordIds::kBitrate, 1},
    {"RecBitrateSmpte31", true, 31, 1, recordIds::kBitrate, 0},
    {"RecNotOnPage1097", true, 61, 0, recordIds::kNotOnPage1097, 0},
    {"RecLvds44Hidden", true, 44, 0, recordIds::kParallelLvds, 0},
    {"RecLoopThroughAsi63", true, 63, 3, recordIds::kLoopThroughAsi, 1},
    {"RecHexEditSmpte70", true, 70, 1, recordIds::kHexEdit, 1},
    {"RecPassThroughParallelDemoRaw", true, 255, 2, recordIds::kPassThroughParallel, 3},
    {"RecModulator61Recording", true, 61, 3, recordIds::kSelectModulator, 4},
    {"RecPidFilterred52Hidden", true, 52, 0, recordIds::kSelectPidFiltered, 0},
    {"Rec66HasNoArray", true, 66, 0, recordIds::kSelectModulator, 1},
    {"Rec67HasNoArray", true, 67, 3, recordIds::kNotOnPage1097, 1},
    {"RecUnknownTypeEverythingOn", true, 200, 2, recordIds::kPassThroughParallel, 1},
};

// Test names carry the case name; gtest would otherwise print the case's bytes.
void PrintTo(const CodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ControlSetCode : public testing::TestWithParam<CodeCase> {};

// Gives a control id's position in the set's id list, or -1 when the set lacks it. A -1 fails the
// ASSERT_GE before any code is asked.
int indexOf(const core::CDlgControlSet& set, int controlId)
{
    for (int i = 0; i < set.controlCount(); ++i)
        if (set.controlIds()[i] == controlId)
            return i;
    return -1;
}

TEST_P(ControlSetCode, GivesTheTableCode)
{
    const CodeCase& c = GetParam();
    // Each case builds a fresh set, so no device type selected for an earlier case carries over.
    std::unique_ptr<core::CDlgControlSet> set;
    if (c.record)
        set = std::make_unique<CTabDlgRecCtrls>();
    else
        set = std::make_unique<CTabDlgPlayCtrls>();
    set->selectDeviceType(c.type);
    const int index = indexOf(*set, c.controlId);
    ASSERT_GE(index, 0) << c.controlId;
    // code takes the control's index in the set, not its id.
    EXPECT_EQ(set->code(index, c.mode), c.code);
}

// Test names are the cases' names, so each name must be unique and valid as a gtest name.
INSTANTIATE_TEST_SUITE_P(Tables, ControlSetCode, testing::ValuesIn(kCodeCases),
                         [](const testing::TestParamInfo<CodeCase>& param) { return std::string(param.param.name); });

TEST(ControlSet, SizesAndIdOrderAreThoseOfThePages)
{
    // Playback has 48 controls in 5 modes, and the record set has 55 in 4. The first and last ids
    // pin the order that the tables' rows follow.
    const CTabDlgPlayCtrls play;
    const CTabDlgRecCtrls record;
    EXPECT_EQ(play.controlCount(), 48);
    EXPECT_EQ(play.modeCount(), 5);
    EXPECT_EQ(record.controlCount(), 55);
    EXPECT_EQ(record.modeCount(), 4);
    EXPECT_EQ(play.controlIds()[0], 1128);
    EXPECT_EQ(play.controlIds()[47], 1171);
    EXPECT_EQ(record.controlIds()[0], 1036);
    EXPECT_EQ(record.controlIds()[54], 1413);
}

TEST(ControlSet, ModesAndIndexesOutsideTheSetLeaveControlsAlone)
{
    // Mode 5 is one past playback's last mode, and index 48 is one past its last control. Both,
    // and the negatives, answer kCodeUnchanged.
    CTabDlgPlayCtrls play;
    play.selectDeviceType(31);
    EXPECT_EQ(play.code(0, 5), core::CDlgControlSet::kCodeUnchanged);
    EXPECT_EQ(play.code(0, -1), core::CDlgControlSet::kCodeUnchanged);
    EXPECT_EQ(play.code(48, 0), core::CDlgControlSet::kCodeUnchanged);
    EXPECT_EQ(play.code(-1, 0), core::CDlgControlSet::kCodeUnchanged);
}

// A page with one plain widget per control id of the set, in a known starting state.
class ControlSetApply : public testing::Test {
protected:
    // Finds a control by the object name controlName gives it, the same way apply finds it.
    QWidget* control(int id) const { return m_page.findChild<QWidget*>(core::controlName(id)); }

    // Creates one plain child widget per id of the set, each named like a page control and in the
    // given starting state.
    void makeControls(const core::CDlgControlSet& set, bool visible, bool enabled)
    {
        for (int i = 0; i < set.controlCount(); ++i) {
            auto* widget = new QWidget(&m_page);
            widget->setObjectName(core::controlName(set.controlIds()[i]));
            widget->setVisible(visible);
            widget->setEnabled(enabled);
        }
    }

    QWidget m_page;
};

struct StateCase {
    int code;
    bool startVisible;
    bool startEnabled;
    bool visible;
    bool enabled;
};

// Playback, device type 31: one control per state code.
TEST_F(ControlSetApply, EachCodeActsOnVisibilityAndEnablingAsDefined)
{
    CTabDlgPlayCtrls play;
    play.selectDeviceType(31);
    struct Case {
        int id;
        int mode;
        StateCase state;
    };
    // The codes' effects: 0 hides (the control stays enabled here), 1 shows and enables, 2 shows
    // and leaves enabling as it was, 3 shows and disables. Code 4 disables and leaves visibility
    // as it was, and 9 changes nothing. Each code is tried from starting states where its effect
    // shows.
    const Case cases[] = {
        {playIds::kT2FileGen, 0, {0, true, true, false, true}},    // T2 File Gen.: hidden
        {playIds::kStatus, 0, {1, false, false, true, true}},   // shown and enabled
        {playIds::kOutputBitrate, 0, {2, false, false, true, false}},  // shown, still disabled
        {playIds::kOutputBitrate, 0, {2, false, true, true, true}},    // shown, still enabled
        {playIds::kParallelLvds, 0, {3, false, true, true, false}},   // shown and disabled
        {playIds::kPause, 0, {4, false, true, false, false}},  // disabled, stays hidden
        {playIds::kPause, 0, {4, true, true, true, false}},    // disabled, stays shown
        {playIds::kPacketSize188, 0, {9, false, false, false, false}}, // untouched
        {playIds::kPacketSize188, 0, {9, true, true, true, true}},     // untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ctl" << c.id << " code " << c.state.code);
        // Each case gets a fresh page holding only its one control. apply still walks all 48
        // controls of the set and skips the ones that are not there.
        QWidget page;
        auto* widget = new QWidget(&page);
        widget->setObjectName(core::controlName(c.id));
        widget->setVisible(c.state.startVisible);
        widget->setEnabled(c.state.startEnabled);
        // Only the low 4 bits of a code are acted on, so the expected code is masked the same way.
        ASSERT_EQ(play.code(indexOf(play, c.id), c.mode) & 0x0F, c.state.code);
        play.apply(page, c.mode);
        // The page is never shown, so isVisible would be false for every child. isHidden reflects
        // what apply set.
        EXPECT_EQ(!widget->isHidden(), c.state.visible);
        EXPECT_EQ(widget->isEnabled(), c.state.enabled);
    }
}

TEST_F(ControlSetApply, HiddenControlsKeepTheirPlaceInALayout)
{
    CTabDlgPlayCtrls play;
    // Type 44 hides the serial control in mode 0, as in case PlaySerial44Hidden.
    play.selectDeviceType(44);
    makeControls(play, true, true);
    play.apply(m_page, 0);
    QWidget* serial = control(playIds::kSerial);
    ASSERT_NE(serial, nullptr);
    EXPECT_TRUE(serial->isHidden());
    // makeControls does not set the size policy, so the retained size must come from apply itself.
    EXPECT_TRUE(serial->sizePolicy().retainSizeWhenHidden());
}

TEST_F(ControlSetApply, ATypeWithoutArrayShowsAndEnablesEveryControl)
{
    // Types 66 and 67 have no record array, 72 is past the last entry, and 254 and 1000 lie
    // outside 0..71 and are not 255. Each of them gives code 1 to every control.
    for (const int type : {66, 67, 71 + 1, 254, 1000}) {
        SCOPED_TRACE(type);
        CTabDlgRecCtrls record;
        QWidget page;
        // Every control starts hidden and disabled, so code 1's showing and enabling shows on each
        // one.
        for (int i = 0; i < record.controlCount(); ++i) {
            auto* widget = new QWidget(&page);
            widget->setObjectName(core::controlName(record.controlIds()[i]));
            widget->hide();
            widget->setEnabled(false);
        }
        record.selectDeviceType(type);
        record.apply(page, 3);
        for (int i = 0; i < record.controlCount(); ++i) {
            const QWidget* widget = page.findChild<QWidget*>(core::controlName(record.controlIds()[i]));
            EXPECT_FALSE(widget->isHidden()) << widget->objectName().toStdString();
            EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
        }
    }
}

TEST_F(ControlSetApply, AModeOutsideTheSetChangesNothingAndMissingControlsAreSkipped)
{
    CTabDlgRecCtrls record;
    record.selectDeviceType(31);
    // Only a few of the record page's controls exist here.
    for (const int id : {recordIds::kBitrate, recordIds::kNotOnPage1097, recordIds::kSelectModulator}) {
        auto* widget = new QWidget(&m_page);
        widget->setObjectName(core::controlName(id));
        widget->show();
    }
    // The record set has four modes, so mode 4 is outside it and kNotOnPage1097 stays shown. Mode
    // 0 with type 31 then hides it and the modulator selection but leaves the bitrate shown. The
    // page's other controls do not exist here and are skipped.
    record.apply(m_page, 4);
    EXPECT_FALSE(control(recordIds::kNotOnPage1097)->isHidden());
    record.apply(m_page, 0);
    EXPECT_TRUE(control(recordIds::kNotOnPage1097)->isHidden());
    EXPECT_TRUE(control(recordIds::kSelectModulator)->isHidden());
    EXPECT_FALSE(control(recordIds::kBitrate)->isHidden());
}

} // namespace
} // namespace zem::shell
