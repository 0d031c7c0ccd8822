// The playback adaptation dialogs on their own and as the "Play" page runs them from its check
// boxes, the conversion dialog, and the page's output options and bitrate edits on the demo board.

#include "zemstation/playback/ConvertTimeStampFileDlg.h"
#include "zemstation/playback/ErrorInsertionDlg.h"
#include "zemstation/playback/PlayBitrateGroup.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/SelectionSlider.h"
#include "zemstation/playback/SubloopDlg.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/playback/TotTdtDlg.h"
#include "PageFixture.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/PageDialogs.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"
#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/TestFiles.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <cstdlib>
#include <functional>
#include <memory>

// Declared at global scope next to QString, so gtest finds it and prints QString values quoted in
// failure messages rather than as bytes.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

namespace playIds = zem::playback::ids;

using zem::pages::test::control;
using zem::pages::test::PageTest;
using zem::playback::CErrorInsertion;
using zem::playback::CSubloop;
using zem::playback::CTabDlgPlayback;
using zem::playback::CTotTdtDlg;
using zem::core::StationSettings;

// The settings section the Play page uses.
const QString kPlay = QStringLiteral("Play");

// Answers every dialog the page runs with `onDialog` and keeps what the boxes said.
class Operator final : public zem::core::PageDialogs {
public:
    // With no onDialog set, every dialog is Rejected at once without being shown, so no modal loop
    // blocks a test.
    int run(QDialog& dialog) override { return onDialog ? onDialog(dialog) : QDialog::Rejected; }
    // Returns the path the test stored, whatever the file dialog holds.
    QString chooseFile(QFileDialog&) override { return fileToChoose; }
    // Keeps each message the page shows, in order, so a test can compare the whole list.
    void show(QWidget*, QMessageBox::Icon, const QString& text) override { messages.push_back(text); }
    // Declines every question the page asks.
    bool ask(QWidget*, QMessageBox::Icon, const QString&) override { return false; }

    // Runs in place of each dialog. It may fill the dialog's controls and must return the dialog's
    // result code.
    std::function<int(QDialog&)> onDialog;
    QString fileToChoose;
    QStringList messages;
};

// Builds a Play page that runs its dialogs through an Operator. The page owns the Operator, and
// `who` is a plain pointer to it that stays valid only while `page` exists.
struct PlayPage {
    PlayPage()
    {
        auto answers = std::make_unique<Operator>();
        // The pointer is taken before the unique_ptr is moved into the page, because afterwards
        // `answers` is empty.
        who = answers.get();
        page = std::make_unique<CTabDlgPlayback>(nullptr, std::move(answers));
        // The page is activated before any test touches its controls.
        page->activate(true);
    }
    // The control must exist and be of the given type, because the result of control() is
    // dereferenced without a check.
    QAbstractButton& button(int id) const { return *control<QAbstractButton>(*page, id); }
    QLineEdit& edit(int id) const { return *control<QLineEdit>(*page, id); }

    Operator* who = nullptr;
    std::unique_ptr<CTabDlgPlayback> page;
};

// Finds a dialog's control by its numbered name. It throws rather than returning null, so a
// missing control fails the test with its id.
template <typename Widget> Widget& in(QDialog& dialog, int id)
{
    auto* widget = dialog.findChild<Widget*>(zem::core::controlName(id));
    if (!widget)
        throw std::runtime_error("no control " + std::to_string(id));
    return *widget;
}

// The decoder's error insertion (the library's class of the dialog's name).
const ::CErrorInsertion& errorInsertionOf(const CTabDlgPlayback& page)
{
    // Reads the decoder's own error-insertion state, so a test checks what the page applied and
    // not only what the check box shows.
    return page.decoder().getErrorInsertion();
}

const CTOTTDTInfo& totTdtOf(const CTabDlgPlayback& page)
{
    // The TOT/TDT settings as the decoder's PID list holds them after the page has applied them.
    return page.decoder().GetPacketDecoder().getPidList()->getTotTdtInfo();
}

// Leases the current board just for this read and returns one word of its register image by index.
std::uint32_t registerWord(unsigned word)
{
    zem::core::BoardLease lease;
    CQvRegisters registers(lease.board());
    return registers.registry().words[word];
}

// Sets the process's time zone for a test: what the dialogs show must be UTC whatever it is.
class TimeZone {
public:
    // The old TZ is saved before it is overwritten, because the environment's string may change
    // once setenv runs.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
        // Records whether TZ existed at all, so the destructor can tell an empty value from an
        // absent one.
        m_had = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        // tzset makes the C library's local-time conversions use the new zone at once.
        tzset();
    }
    // Restores TZ exactly, or removes it again if it was absent, so no zone leaks into later
    // tests.
    ~TimeZone()
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

// 2020-09-13 12:26:40 UTC, a Sunday.
constexpr std::int64_t kNow = 1'600'000'000;

// One set of text typed into the error insertion dialog's two count fields, with the values the
// dialog should report.
struct CountCase {
    const char* name;
    const char* number;
    const char* repeat;
    std::uint32_t expectedNumber;
    std::uint32_t expectedRepeat;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// Uses the dialog alone, with no page, board or settings, so it does not need the PageTest
// fixture.
class ErrorInsertionDialog : public testing::TestWithParam<CountCase> {};

TEST_P(ErrorInsertionDialog, KeepsCountsUnsignedWithinRange)
{
    const CountCase& c = GetParam();
    // The dialog starts from its own values; only the mode index and the counts typed below matter
    // to the checks.
    CErrorInsertion dialog({1, 1, 1'000'000});
    // The mode is the combo index plus one: index 2 is reported as mode 3, and index 1 later as
    // mode 2.
    in<QComboBox>(dialog, playIds::errorInsertion::kMode).setCurrentIndex(2);
    in<QLineEdit>(dialog, playIds::errorInsertion::kNumber).setText(QString::fromLatin1(c.number));
    in<QLineEdit>(dialog, playIds::errorInsertion::kRepeatAfter).setText(QString::fromLatin1(c.repeat));
    dialog.accept();
    EXPECT_EQ(dialog.values().mode, 3);
    EXPECT_EQ(dialog.values().number, c.expectedNumber);
    EXPECT_EQ(dialog.values().repeatAfter, c.expectedRepeat);
    // After accept, the number edit shows the corrected value, not the text that was typed.
    EXPECT_EQ(in<QLineEdit>(dialog, playIds::errorInsertion::kNumber).text(), QString::number(c.expectedNumber));
}

// Counts are unsigned 32-bit: 3000000000 and 2147483648 are kept as they are. 0 and an empty field
// become 1. 9999999999 and 4294967296 become 4294967295.
INSTANTIATE_TEST_SUITE_P(Counts, ErrorInsertionDialog,
                         testing::Values(CountCase{"AboveTwoToThe31", "3000000000", "2147483648", 3'000'000'000u,
                                                   2'147'483'648u},
                                         CountCase{"ZeroAndEmptyBecomeOne", "0", "", 1, 1},
                                         CountCase{"BeyondTheRangeIsItsEnd", "9999999999", "4294967296", 4'294'967'295u,
                                                   4'294'967'295u}),
                         [](const testing::TestParamInfo<CountCase>& caseInfo) { return caseInfo.param.name; });

// Start and stop are kept at least 1 apart, so start can reach only 99 and stop only down to 1.
TEST(SubloopDialog, SpinningPushesTheOtherEndAndResetGivesTheWholeFile)
{
    CSubloop dialog(25, 75);
    auto& start = in<QSpinBox>(dialog, playIds::subloop::kStart);
    auto& stop = in<QSpinBox>(dialog, playIds::subloop::kStop);
    EXPECT_EQ(start.maximum(), 99);
    EXPECT_EQ(stop.minimum(), 1);
    // Stepping start past stop pushes stop up with it. Here start goes from 25 to 99, and stop
    // from 75 to 100.
    for (int i = 0; i < 100; ++i)
        start.stepUp();
    EXPECT_EQ(dialog.range().start(), 99);
    EXPECT_EQ(dialog.range().stop(), 100);
    EXPECT_EQ(stop.value(), 100);
    // Stepping stop down past start pushes start down, so 120 steps leave stop at 1 and start at
    // 0.
    for (int i = 0; i < 120; ++i)
        stop.stepDown();
    EXPECT_EQ(dialog.range().start(), 0);
    EXPECT_EQ(dialog.range().stop(), 1);
    EXPECT_EQ(start.value(), 0);
    // Reset returns the range to the whole file, 0 to 100.
    in<QPushButton>(dialog, playIds::subloop::kReset).click();
    EXPECT_EQ(start.value(), 0);
    EXPECT_EQ(stop.value(), 100);
}

// The pickers show UTC and what they show comes back as the same offset, in any local zone.
TEST(TotTdtDialog, GivenTimeRoundTripsInUtc)
{
    // Central European summer time is UTC+2 on this date, so a dialog that showed local time would
    // fail the checks that follow.
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t offset = 90'061;  // one day, one hour, one minute, one second
    // Mode 2 is the given time. The dialog shows kNow plus the offset: 2020-09-13 12:26:40 plus 1
    // day, 1 hour, 1 minute and 1 second gives 2020-09-14 13:27:41.
    CTotTdtDlg dialog(2, offset, kNow);
    EXPECT_EQ(in<QDateEdit>(dialog, playIds::totTdt::kDate).date(), QDate(2020, 9, 14));
    EXPECT_EQ(in<QTimeEdit>(dialog, playIds::totTdt::kTime).time(), QTime(13, 27, 41));
    EXPECT_TRUE(in<QDateEdit>(dialog, playIds::totTdt::kDate).isEnabled());
    dialog.accept();
    // Accepting without edits gives back the same mode and the same offset, 90061 seconds.
    EXPECT_EQ(dialog.mode(), 2);
    EXPECT_EQ(dialog.offset(), offset);
}

TEST(TotTdtDialog, OtherModesShowTheirTimeAndGiveNoOffset)
{
    // A zone several hours behind UTC, so a local-time display would show a different date and
    // time.
    TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    CTotTdtDlg dialog(2, 3'600, kNow);
    dialog.setFileTime(1'500'000'000);  // 2017-07-14 02:40:00 UTC
    // In file-time mode the pickers show the file's time, 2017-07-14 02:40:00 UTC, and the time
    // edit cannot be changed.
    in<QAbstractButton>(dialog, playIds::totTdt::kFileTime).click();
    EXPECT_EQ(in<QDateEdit>(dialog, playIds::totTdt::kDate).date(), QDate(2017, 7, 14));
    EXPECT_EQ(in<QTimeEdit>(dialog, playIds::totTdt::kTime).time(), QTime(2, 40, 0));
    EXPECT_FALSE(in<QTimeEdit>(dialog, playIds::totTdt::kTime).isEnabled());

    in<QAbstractButton>(dialog, playIds::totTdt::kCurrentTime).click();
    // In current-time mode the pickers show kNow, 12:26:40, plus the 3600-second offset, which
    // gives 13:26:40.
    EXPECT_EQ(in<QTimeEdit>(dialog, playIds::totTdt::kTime).time(), QTime(13, 26, 40)) << "now and the offset";
    dialog.accept();
    // Current time is mode 1, and only the given-time mode reports an offset, so the offset is 0.
    EXPECT_EQ(dialog.mode(), 1);
    EXPECT_EQ(dialog.offset(), 0);
}

// No zone is set here, so it runs in whatever zone the process has. Moving the date one day ahead
// of kNow gives an offset of exactly 86400.
TEST(TotTdtDialog, TomorrowsDateIsADayAhead)
{
    CTotTdtDlg dialog(2, 0, kNow);
    auto& date = in<QDateEdit>(dialog, playIds::totTdt::kDate);
    date.setDate(date.date().addDays(1));
    dialog.accept();
    EXPECT_EQ(dialog.offset(), 86'400);
}

// Switching a box on runs its dialog; only OK leaves it on, and what the dialog returned is
// applied to the page's decoder and slider, and kept in the settings.
TEST_F(PageTest, PlayErrorInsertionBoxOnlyOnWithOk)
{
    {
        // The page lives only in this block, so its settings are written before the store reads
        // them below.
        PlayPage play;
        // A rejected dialog leaves the box off, and the decoder's error insertion stays disabled.
        play.who->onDialog = [](QDialog&) { return QDialog::Rejected; };
        play.button(playIds::kErrorInsertion).click();
        EXPECT_FALSE(play.button(playIds::kErrorInsertion).isChecked());
        EXPECT_EQ(errorInsertionOf(*play.page).isEnabled(), 0);

        // This dialog sets combo index 1, which becomes mode 2, and two counts above 2^31 that
        // must stay unsigned on their way to the decoder.
        play.who->onDialog = [](QDialog& dialog) {
            in<QComboBox>(dialog, playIds::errorInsertion::kMode).setCurrentIndex(1);
            in<QLineEdit>(dialog, playIds::errorInsertion::kNumber).setText(QStringLiteral("3000000000"));
            in<QLineEdit>(dialog, playIds::errorInsertion::kRepeatAfter).setText(QStringLiteral("4000000000"));
            dialog.accept();
            return QDialog::Accepted;
        };
        play.button(playIds::kErrorInsertion).click();
        EXPECT_TRUE(play.button(playIds::kErrorInsertion).isChecked());
        const ::CErrorInsertion& errors = errorInsertionOf(*play.page);
        EXPECT_EQ(errors.isEnabled(), 1);
        EXPECT_EQ(errors.GetMode(), 2);
        // The decoder's counts are compared as 64-bit values, so any sign change on the way would
        // show as a mismatch.
        EXPECT_EQ(errors.getCount(), 3'000'000'000LL);
        EXPECT_EQ(errors.getDistance(), 4'000'000'000LL);

        // Off applies at once, without a dialog.
        play.who->onDialog = nullptr;
        // onDialog is cleared, so a dialog run here would come back Rejected. The decoder is still
        // disabled.
        play.button(playIds::kErrorInsertion).click();
        EXPECT_EQ(errorInsertionOf(*play.page).isEnabled(), 0);
        // Turns the box back on without a click before the page is destroyed.
        play.button(playIds::kErrorInsertion).setChecked(true);
    }
    StationSettings store;
    // The upper limit of UINT32_MAX lets values above 2^31 come back whole.
    EXPECT_EQ(store.getUInt(kPlay, QStringLiteral("ErrorInsertionNumberOf"), 0, 0, UINT32_MAX), 3'000'000'000u);
    EXPECT_EQ(store.getUInt(kPlay, QStringLiteral("ErrorInsertionRepeateAfter"), 0, 0, UINT32_MAX), 4'000'000'000u);

    // Read back by the next page, still unsigned.
    PlayPage again;
    // The fixture clears the settings only around the whole test, so this second page reads what
    // the first one saved.
    EXPECT_EQ(errorInsertionOf(*again.page).getCount(), 3'000'000'000LL);
    EXPECT_EQ(errorInsertionOf(*again.page).getDistance(), 4'000'000'000LL);
}

TEST_F(PageTest, PlaySubRangeBoxSetsTheSliderSelection)
{
    PlayPage play;
    // The slider spans 0 to 1000, so the dialog's percentages 25 and 75 become the selection 250
    // to 750.
    auto* slider = control<zem::playback::SelectionSlider>(*play.page, playIds::kSlider);
    // Returns Accepted without calling accept(), so the page relies on the result code alone.
    play.who->onDialog = [](QDialog& dialog) {
        in<QSpinBox>(dialog, playIds::subloop::kStart).setValue(25);
        in<QSpinBox>(dialog, playIds::subloop::kStop).setValue(75);
        return QDialog::Accepted;
    };
    play.button(playIds::kSubRange).click();
    ASSERT_TRUE(play.button(playIds::kSubRange).isChecked());
    EXPECT_TRUE(slider->hasSelection());
    EXPECT_EQ(slider->selectionStart(), 250);
    EXPECT_EQ(slider->selectionStop(), 750);
    // Taking a selection also moves the slider to its start.
    EXPECT_EQ(slider->value(), 250);

    // Clicking the box off removes the selection without running a dialog.
    play.button(playIds::kSubRange).click();
    EXPECT_FALSE(slider->hasSelection());
}

TEST_F(PageTest, PlayTotTdtBoxAppliesModeAndOffset)
{
    PlayPage play;
    // Chooses the given time and moves the date a day ahead of now, which gives mode 2 with an
    // offset of 86400.
    play.who->onDialog = [](QDialog& dialog) {
        in<QAbstractButton>(dialog, playIds::totTdt::kGivenTime).click();
        auto& date = in<QDateEdit>(dialog, playIds::totTdt::kDate);
        date.setDate(date.date().addDays(1));
        dialog.accept();
        return QDialog::Accepted;
    };
    play.button(playIds::kTotTdt).click();
    ASSERT_TRUE(play.button(playIds::kTotTdt).isChecked());
    EXPECT_EQ(totTdtOf(*play.page).GetMode(), 2);
    EXPECT_EQ(totTdtOf(*play.page).GetOffset(), 86'400);
    // Applying the dialog also turns on TOT/TDT restamping in the PID list.
    EXPECT_EQ(play.page->decoder().GetPacketDecoder().getPidList()->isTotTdtRestamp(), 1);

    play.who->onDialog = [](QDialog&) { return QDialog::Rejected; };
    // The menu path runs the same dialog. A rejection there leaves both the box and the applied
    // offset as they were.
    play.page->runTotTdtDialog();
    EXPECT_TRUE(play.button(playIds::kTotTdt).isChecked()) << "the menu's dialog does not touch the box";
    EXPECT_EQ(totTdtOf(*play.page).GetOffset(), 86'400);
}

TEST_F(PageTest, PlayConversionDialogConvertsAndClosesItself)
{
    streamlens::test::TempDir dir;
    streamlens::test::MuxSpec shape;
    // Packets of 208 bytes: after conversion the file holds the same number of packets at 204
    // bytes each.
    shape.packetSize = 208;
    shape.seconds = 0.3;
    const std::string path = dir.path("rec.ts");
    const auto recording = streamlens::test::makeMultiplex(shape);
    streamlens::test::writeFile(path, recording);

    zem::playback::CConvertTimeStampFileDlg dialog(QString::fromStdString(path));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Converting File"));
    // exec() runs the dialog's own event loop, and the dialog accepts itself once the conversion
    // ends.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.result(), zem::engine::TimeStampFileConverter::Result::Converted);
    EXPECT_EQ(streamlens::test::readFile(path).size(), recording.size() / 208 * 204);
    // The progress bar is close to full when the dialog closes.
    EXPECT_GE(dialog.findChild<QProgressBar*>(zem::core::controlName(playIds::convert::kProgress))->value(), 99);
}

// The parallel outputs go on and off together, into the "Play Config" word at once.
TEST_F(PageTest, PlayOutputsGoToThePlayConfigWord)
{
    PlayPage play;
    play.button(playIds::kSerial).click();
    // Serial output is bit 2 of the Play Config word. Each output click writes the board at once.
    EXPECT_NE(registerWord(qvapi::kWordPlayConfig) & (1u << 2), 0u);

    // LVDS switches the other parallel outputs on with it and sets bit 3.
    play.button(playIds::kParallelLvds).click();
    EXPECT_TRUE(play.button(playIds::kParallelTtl).isChecked());
    EXPECT_TRUE(play.button(playIds::kCompactFlash).isChecked());
    EXPECT_NE(registerWord(qvapi::kWordPlayConfig) & (1u << 3), 0u);

    // The TTL box is enabled by hand because click() does nothing on a disabled button.
    play.button(playIds::kParallelTtl).setEnabled(true);
    // Switching one parallel output off takes the others and bit 3 with it.
    play.button(playIds::kParallelTtl).click();
    EXPECT_FALSE(play.button(playIds::kParallelLvds).isChecked());
    EXPECT_FALSE(play.button(playIds::kCompactFlash).isChecked());
    EXPECT_EQ(registerWord(qvapi::kWordPlayConfig) & (1u << 3), 0u);

    play.button(playIds::kSerial).click();
    EXPECT_EQ(registerWord(qvapi::kWordPlayConfig) & (1u << 2), 0u);
}

// An edit counts as flagged when its base colour is the bitrate group's invalid colour.
bool coloured(const QLineEdit& edit)
{
    return edit.palette().color(QPalette::Base) == zem::playback::PlayBitrateGroup::invalidColour();
}

// Replaces the text through key events, as a user types, unlike setText, which the page checks
// only on its timer.
void typeInto(QLineEdit& edit, const char* text)
{
    edit.selectAll();
    QTest::keyClicks(&edit, QString::fromLatin1(text));
}

// "Parallel &LVDS" lowers the highest bitrate to 108 Mbit/s.
TEST_F(PageTest, PlayBitrateEditsColouredOutOfRange)
{
    // The page takes re-mux from the board when shown; this board has it off.
    {
        // The board is leased only for this block, so the page can take it afterwards.
        zem::core::BoardLease lease;
        CQvRegisters registers(lease.board());
        // Bits 6 and 14 of Play Config are the re-mux bits. They are cleared before the page is
        // built so that it starts with re-mux off.
        registers.registry().words[qvapi::kWordPlayConfig] &= ~((1u << 6) | (1u << 14));
    }
    PlayPage play;
    QLineEdit& file = play.edit(playIds::kFileBitrate);
    QLineEdit& output = play.edit(playIds::kOutputBitrate);
    typeInto(file, "150000000");
    EXPECT_FALSE(coloured(file));
    EXPECT_EQ(output.text(), QStringLiteral("150000000")) << "without re-mux the output follows the file";
    EXPECT_EQ(registerWord(qvapi::kWordOutputFileBitrate), 150'000'000u);
    EXPECT_EQ(registerWord(qvapi::kWordOutputBitrate), 150'000'000u);

    // With LVDS on, 150 Mbit/s is above the 108 Mbit/s limit: the edit is coloured and the device
    // is given 108000000.
    play.button(playIds::kParallelLvds).click();
    EXPECT_TRUE(coloured(file));
    EXPECT_EQ(registerWord(qvapi::kWordOutputFileBitrate), 108'000'000u);
    play.button(playIds::kParallelLvds).click();
    EXPECT_FALSE(coloured(file));

    // 99999 is below the lowest bitrate, which the end of this test shows is 100000.
    typeInto(file, "99999");
    EXPECT_TRUE(coloured(file));
    typeInto(file, "30000000");
    EXPECT_FALSE(coloured(file));

    // With re-mux the output is typed, and may not be below the file's.
    play.button(playIds::kRemux).click();
    EXPECT_TRUE(output.isEnabled());
    // 20 Mbit/s is below the 30 Mbit/s file bitrate typed above, so it is flagged.
    typeInto(output, "20000000");
    EXPECT_TRUE(coloured(output));
    typeInto(output, "50000000");
    EXPECT_FALSE(coloured(output));
    EXPECT_EQ(registerWord(qvapi::kWordOutputBitrate), 50'000'000u);
    // Turning re-mux on set the re-mux bits on the board.
    EXPECT_NE(registerWord(qvapi::kWordPlayConfig) & ((1u << 6) | (1u << 14)), 0u);

    // A value put into an edit other than by typing is checked by the page's timer every 800 ms:
    // coloured, and the device given the lowest bitrate instead.
    file.setText(QStringLiteral("50000"));
    // The timer runs every 800 ms, so waiting up to 30 seconds leaves plenty of room before the
    // test fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return coloured(file); }, 30'000));
    EXPECT_EQ(registerWord(qvapi::kWordOutputFileBitrate), 100'000u);
}

TEST_F(PageTest, PlayBurstSizeLimitedToThePacketSize)
{
    streamlens::test::TempDir dir;
    streamlens::test::MuxSpec shape;
    shape.seconds = 0.2;
    const std::string path = dir.path("clip.ts");
    // The test files' default packet size is what limits the burst size, 188 according to the
    // page's message.
    streamlens::test::writeFile(path, streamlens::test::makeMultiplex(shape));
    PlayPage play;
    play.who->fileToChoose = QString::fromStdString(path);
    // The operator's chooseFile returns this path, so clicking Open loads the file without a real
    // file dialog.
    play.button(playIds::kOpen).click();

    play.button(playIds::kBurstMode).click();
    QLineEdit& size = play.edit(playIds::kBurstSize);
    ASSERT_TRUE(size.isEnabled());
    typeInto(size, "300");
    // The size is checked when Return is pressed. 300 is more than the packet size, so the page
    // shows one message and sets 188.
    QTest::keyClick(&size, Qt::Key_Return);
    EXPECT_EQ(play.who->messages,
              QStringList{QStringLiteral("Burst size is larger then the packetsize (188)\nBurstsize is set to the maximum value")});
    EXPECT_EQ(size.text(), QStringLiteral("188"));
    EXPECT_EQ(registerWord(qvapi::kWordOutputBurstSize), 188u);

    // With burst mode off, the board's burst size goes back to 1.
    play.button(playIds::kBurstMode).click();
    EXPECT_EQ(registerWord(qvapi::kWordOutputBurstSize), 1u);
}

}  // namespace
