/*
 * Checks that the Play and Record pages take their values from the station settings when built,
 * clamp any stored value their controls cannot hold, enable or disable dependent controls to
 * match, and leave the settings holding what the controls showed once the page is gone. Each test
 * writes its starting values through a StationSettings in one scope and builds the page in a
 * second scope, so the page is destroyed before a fresh StationSettings reads the results. The
 * PageTest fixture deletes the settings file around each test, so any key not written here comes
 * from the pages' defaults.
 */
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "PageFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

namespace {

namespace playIds = zem::playback::ids;
namespace recordIds = zem::recording::ids;

using zem::pages::test::control;
using zem::pages::test::PageTest;
using zem::playback::CTabDlgPlayback;
using zem::recording::CTabDlgRecord;
using zem::core::StationSettings;

// Section names under which each page keeps its keys; they must match the sections the pages read
// and write, or every check below sees only defaults.
const QString kPlay = QStringLiteral("Play");
const QString kRecord = QStringLiteral("Record");

// The control with this id must exist on the page and be a button, because the pointer from
// control() is used without a null check.
bool checked(QWidget& page, int id)
{
    return control<QAbstractButton>(page, id)->isChecked();
}

TEST_F(PageTest, PlayShowsItsSettingsClampedAndWritesThemBack)
{
    {
        // The store lives only in this block, so its values are in place before the page is built
        // below.
        StationSettings store;
        store.writeString(kPlay, QStringLiteral("File"), QStringLiteral("/streams/clip.ts"));
        store.writeInt(kPlay, QStringLiteral("PlayInvalidFile"), 0);
        // A FileNetworkMode of 1 selects the network source, which is why the port is enabled and
        // the network radio is checked further down.
        store.writeInt(kPlay, QStringLiteral("FileNetworkMode"), 1);
        // 70000 does not fit a port, and the page shows 65535, the spin box's largest value.
        store.writeInt(kPlay, QStringLiteral("NetworkPort"), 70000);
        store.writeInt(kPlay, QStringLiteral("NetworkType"), 7);
        // The address is kept as one unsigned 32-bit word and shown as a dotted quad, as the check
        // on the address edit below expects.
        store.writeUInt(kPlay, QStringLiteral("NetworkAddress"), 0xEF010203);
        store.writeString(kPlay, QStringLiteral("NetworkInterface"), QStringLiteral("lo"));
        store.writeInt(kPlay, QStringLiteral("FileLoopEnable"), 1);
        store.writeInt(kPlay, QStringLiteral("AdaptionsPcrRestamp"), 1);
        store.writeInt(kPlay, QStringLiteral("AdaptionsContRestamp"), 1);
        store.writeInt(kPlay, QStringLiteral("SubloopEnable"), 1);
        store.writeInt(kPlay, QStringLiteral("SubloopStart"), 250);
        // Mode 9 is beyond the largest mode, and the page keeps 3, as the check on
        // ErrorInsertionMode after the page is gone expects.
        store.writeInt(kPlay, QStringLiteral("ErrorInsertionMode"), 9);
    }
    {
        // The settings are checked only after this block ends, so the page must have written
        // everything back by the time it is destroyed.
        CTabDlgPlayback page;
        EXPECT_EQ(control<QLabel>(page, playIds::kFileName)->text(), QStringLiteral("clip.ts"));
        EXPECT_TRUE(checked(page, playIds::kNetworkSource));
        EXPECT_EQ(control<QSpinBox>(page, playIds::kNetworkPort)->value(), 65535);
        EXPECT_EQ(control<QComboBox>(page, playIds::kNetworkProtocol)->currentText(), QStringLiteral("RTP"));
        EXPECT_TRUE(control(page, playIds::kNetworkPort)->isEnabled()) << "port is set in network mode";
        auto* address = page.findChild<QLineEdit*>(QStringLiteral("networkAddress"));
        auto* interface = page.findChild<QLineEdit*>(QStringLiteral("networkInterface"));
        EXPECT_EQ(address->text(), QStringLiteral("239.1.2.3"));
        EXPECT_EQ(interface->text(), QStringLiteral("lo"));
        EXPECT_TRUE(interface->isEnabled()) << "a multicast group is joined on an interface";
        // Typing a unicast address disables the interface edit, and clearing it again leaves an
        // empty address, which the page saves as 0.
        address->setText(QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(interface->isEnabled()) << "only a multicast group has an interface";
        address->clear();
        EXPECT_TRUE(checked(page, playIds::kLoop));
        EXPECT_TRUE(checked(page, playIds::kPcr));
        EXPECT_TRUE(checked(page, playIds::kContinuity));
        EXPECT_FALSE(checked(page, playIds::kTotTdt));
        EXPECT_TRUE(checked(page, playIds::kSubRange));
        EXPECT_EQ(control<QSlider>(page, playIds::kSlider)->value(), 250);

        control<QAbstractButton>(page, playIds::kLoop)->setChecked(false);
        control<QAbstractButton>(page, playIds::kTotTdt)->setChecked(true);
        control<QSpinBox>(page, playIds::kNetworkPort)->setValue(4000);
        control<QComboBox>(page, playIds::kNetworkProtocol)->setCurrentIndex(0);
        // Going back to the file source clears FileNetworkMode and disables the port. The port
        // value typed above is still saved, as 4000.
        control<QAbstractButton>(page, playIds::kFileSource)->setChecked(true);
        EXPECT_FALSE(control(page, playIds::kNetworkPort)->isEnabled()) << "port is fixed in file mode";
    }
    StationSettings store;
    EXPECT_EQ(store.getString(kPlay, QStringLiteral("File"), QString()), QStringLiteral("/streams/clip.ts"));
    // A default of -1 tells a key that was never written apart from one saved as 0.
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("PlayInvalidFile"), -1), 0);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("FileNetworkMode"), -1), 0);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("NetworkPort"), -1), 4000);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("NetworkType"), -1), 0);
    // A default of 1 marks the key as absent, so a result of 0 proves the cleared address was
    // really saved.
    EXPECT_EQ(store.getUInt(kPlay, QStringLiteral("NetworkAddress"), 1, 0, 0xFFFFFFFF), 0u) << "every local address";
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("FileLoopEnable"), -1), 0);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("TotTdtEnable"), -1), 1);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("SubloopStart"), -1), 250);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("ErrorInsertionMode"), -1), 3);
}

// A PlayInvalidFile of 1 marks a file left over from a run that did not end normally: the page
// shows no file, writes the file key back empty and resets the flag to 0.
TEST_F(PageTest, PlayDropsTheFileLeftBehindByAnAbnormalEnd)
{
    {
        StationSettings store;
        store.writeString(kPlay, QStringLiteral("File"), QStringLiteral("/streams/crashed.ts"));
        store.writeInt(kPlay, QStringLiteral("PlayInvalidFile"), 1);
    }
    {
        CTabDlgPlayback page;
        EXPECT_TRUE(control<QLabel>(page, playIds::kFileName)->text().isEmpty());
    }
    StationSettings store;
    // The default "unset" would come back if the key were missing, so an empty result shows the
    // key was written empty.
    EXPECT_TRUE(store.getString(kPlay, QStringLiteral("File"), QStringLiteral("unset")).isEmpty());
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("PlayInvalidFile"), -1), 0);
}

// With nothing stored, the page starts on the file source with port 1234, RTP and looping off. It
// also writes keys it never showed, such as SubloopEnd 1000 and ErrorInsertionRepeateAfter
// 1000000.
TEST_F(PageTest, FreshPlayPageWritesTheDefaults)
{
    {
        CTabDlgPlayback page;
        EXPECT_TRUE(checked(page, playIds::kFileSource));
        EXPECT_EQ(control<QSpinBox>(page, playIds::kNetworkPort)->value(), 1234);
        EXPECT_EQ(control<QComboBox>(page, playIds::kNetworkProtocol)->currentText(), QStringLiteral("RTP"));
        EXPECT_FALSE(checked(page, playIds::kLoop));
    }
    StationSettings store;
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("SubloopEnd"), -1), 1000);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("ErrorInsertionRepeateAfter"), -1), 1000000);
    EXPECT_EQ(store.getInt(kPlay, QStringLiteral("NetworkPort"), -1), 1234);
}

TEST_F(PageTest, RecordShowsItsSettingsClampedAndWritesThemBack)
{
    {
        StationSettings store;
        store.writeString(kRecord, QStringLiteral("File"), QStringLiteral("/captures/rec.ts"));
        store.writeInt(kRecord, QStringLiteral("FileLoopEnable"), 1);
        // 500 is beyond the loop count's limit of 100, so the page shows 100 and also saves 100.
        store.writeInt(kRecord, QStringLiteral("FileLoopCnt"), 500);
        // RecType 1 means the size is in megabytes, and 0 means seconds, as the values read back
        // after the page is gone show.
        store.writeInt(kRecord, QStringLiteral("RecType"), 1);
        // A size of 0 is below the spin box minimum, so the page shows 1.
        store.writeInt(kRecord, QStringLiteral("RecSize"), 0);
        store.writeInt(kRecord, QStringLiteral("DisableAnalyzer"), 1);
    }
    {
        CTabDlgRecord page;
        EXPECT_EQ(control<QLabel>(page, recordIds::kFileName)->text(), QStringLiteral("rec.ts"));
        EXPECT_TRUE(checked(page, recordIds::kLoop));
        EXPECT_EQ(control<QLabel>(page, recordIds::kLoopCount)->text(), QStringLiteral("100"));
        EXPECT_TRUE(checked(page, recordIds::kMegabytes));
        EXPECT_EQ(control<QSpinBox>(page, recordIds::kRecordingSize)->value(), 1);
        EXPECT_TRUE(checked(page, recordIds::kDisableAnalyzer));

        control<QSpinBox>(page, recordIds::kRecordingSize)->setValue(30);
        control<QAbstractButton>(page, recordIds::kSeconds)->setChecked(true);
        control<QAbstractButton>(page, recordIds::kDisableAnalyzer)->setChecked(false);
    }
    StationSettings store;
    EXPECT_EQ(store.getString(kRecord, QStringLiteral("File"), QString()), QStringLiteral("/captures/rec.ts"));
    EXPECT_EQ(store.getInt(kRecord, QStringLiteral("FileLoopEnable"), -1), 1);
    EXPECT_EQ(store.getInt(kRecord, QStringLiteral("FileLoopCnt"), -1), 100);
    EXPECT_EQ(store.getInt(kRecord, QStringLiteral("RecType"), -1), 0);
    EXPECT_EQ(store.getInt(kRecord, QStringLiteral("RecSize"), -1), 30);
    EXPECT_EQ(store.getInt(kRecord, QStringLiteral("DisableAnalyzer"), -1), 0);
}

// A fresh Record page loops over 3 files, keeps the count spin disabled while looping is off, and
// records 100 seconds.
TEST_F(PageTest, FreshRecordPageShowsThreeFilesOfHundredSeconds)
{
    CTabDlgRecord page;
    EXPECT_FALSE(checked(page, recordIds::kLoop));
    EXPECT_EQ(control<QLabel>(page, recordIds::kLoopCount)->text(), QStringLiteral("3"));
    EXPECT_FALSE(control(page, recordIds::kLoopCountSpin)->isEnabled()) << "the count is set only with loop recording on";
    EXPECT_TRUE(checked(page, recordIds::kSeconds));
    EXPECT_EQ(control<QSpinBox>(page, recordIds::kRecordingSize)->value(), 100);
}

// The loop-recording count follows its spin button within 1..100 and is saved.
struct LoopCountCase {
    // The case's name in the test output.
    const char* name;
    // The loop count written to the settings before the page is built.
    int stored;
    // Only the sign matters here: a positive value clicks the up arrow and a negative one clicks
    // the down arrow.
    int delta;
    // How many times the arrow is clicked.
    int steps;
    // The count expected both on the label and in the settings afterwards.
    int shown;
};

// Prints the case by its name, so a failing instance is reported readably and not as raw bytes.
void PrintTo(const LoopCountCase& c, std::ostream* os)
{
    *os << c.name;
}

// Combines the settings-clearing fixture with the case parameter.
class RecordLoopCount : public PageTest, public testing::WithParamInterface<LoopCountCase> {};

TEST_P(RecordLoopCount, StaysWithinOneToHundred)
{
    const LoopCountCase& c = GetParam();
    {
        StationSettings store;
        // Looping is switched on first, because the count spin is enabled only while loop
        // recording is on.
        store.writeInt(kRecord, QStringLiteral("FileLoopEnable"), 1);
        store.writeInt(kRecord, QStringLiteral("FileLoopCnt"), c.stored);
    }
    {
        CTabDlgRecord page;
        // The spin's arrows are its QToolButton children, and the test takes the first as up and
        // the second as down.
        const auto arrows = control(page, recordIds::kLoopCountSpin)->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        QToolButton* arrow = c.delta > 0 ? arrows[0] : arrows[1];
        for (int i = 0; i < c.steps; ++i)
            arrow->click();
        EXPECT_EQ(control<QLabel>(page, recordIds::kLoopCount)->text(), QString::number(c.shown));
    }
    // A temporary store is opened after the page is gone, so the check sees the saved count.
    EXPECT_EQ(StationSettings().getInt(kRecord, QStringLiteral("FileLoopCnt"), -1), c.shown);
}

// Worked cases: 3 up twice gives 5, and 3 down once gives 2. From 2, five clicks down stop at 1.
// From 99, four clicks up stop at 100.
INSTANTIATE_TEST_SUITE_P(Spin, RecordLoopCount,
                         testing::Values(LoopCountCase{"UpByTwo", 3, 1, 2, 5}, LoopCountCase{"DownByOne", 3, -1, 1, 2},
                                         LoopCountCase{"NotBelowOne", 2, -1, 5, 1},
                                         LoopCountCase{"NotAboveHundred", 99, 1, 4, 100}),
                         [](const testing::TestParamInfo<LoopCountCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
