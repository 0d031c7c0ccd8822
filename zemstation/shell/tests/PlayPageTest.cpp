// The "Play" page driven as the operator would: a file chosen through the page's file dialog (the
// test answers for the operator), its examination into the trees and buttons, the time-stamp
// conversion, the loop permission, the adaptation check boxes with their dialogs, the output
// options and the bitrate edits.

#include "zemstation/playback/ConvertTimeStampFileDlg.h"
#include "zemstation/playback/ErrorInsertionDlg.h"
#include "zemstation/playback/PlayBitrateGroup.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/StreamFileDialog.h"
#include "zemstation/playback/SelectionSlider.h"
#include "zemstation/playback/SubloopDlg.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/playback/TotTdtDlg.h"
#include "PageFixture.h"
#include "zemstation/core/AnalysisTrees.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/PageDialogs.h"
#include "zemstation/core/TreeWidgetView.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"
#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/TestFiles.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <QAbstractButton>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <memory>
#include <vector>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

namespace playIds = zem::playback::ids;

using streamlens::test::Bytes;
using streamlens::test::TempDir;
using zem::pages::test::control;
using zem::pages::test::PageTest;
using zem::playback::CTabDlgPlayback;
using zem::core::StationSettings;
using zem::core::TreeWidgetView;

// Settings group under which these tests read and write the page's keys "File", "PlayInvalidFile",
// "FileLoopEnable" and the rest, before the page is made or after it is gone.
const QString kPlay = QStringLiteral("Play");

// Stands in for the operator: chooses the file the test names, answers the questions, handles each
// dialog as the test says, and keeps what every box said.
class Operator final : public zem::core::PageDialogs {
public:
    // What the page had set on a file dialog when it handed it over, so a test can check filters,
    // default suffix and mode without a dialog ever being shown.
    struct FileDialogSeen {
        QStringList filters;
        QString suffix;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
    };

    // Every modal dialog is recorded by object name first; without onDialog it counts as rejected,
    // so a test that wants a dialog to do its work, such as the time-stamp conversion, sets
    // onDialog to run exec().
    int run(QDialog& dialog) override
    {
        dialogs.push_back(dialog.objectName());
        return onDialog ? onDialog(dialog) : QDialog::Rejected;
    }
    // The dialog is never shown: its set-up is recorded and fileToChoose is returned as the
    // operator's pick, so an empty fileToChoose is how a cancelled dialog is played.
    QString chooseFile(QFileDialog& dialog) override
    {
        fileDialogs.push_back({dialog.nameFilters(), dialog.defaultSuffix(), dialog.fileMode()});
        return fileToChoose;
    }
    // Messages are only recorded; the page goes on as though the box was closed.
    void show(QWidget*, QMessageBox::Icon, const QString& text) override { messages.push_back(text); }
    // Questions and their icons go into two lists at the same index, and every question gets the
    // same answer.
    bool ask(QWidget*, QMessageBox::Icon icon, const QString& text) override
    {
        questions.push_back(text);
        questionIcons.push_back(icon);
        return answer;
    }

    // Set by the test before it acts: the file to pick, the answer to every question, and how to
    // handle dialogs.
    QString fileToChoose;
    bool answer = false;
    std::function<int(QDialog&)> onDialog;

    // Filled by the page through the calls above, in the order they were made.
    std::vector<FileDialogSeen> fileDialogs;
    std::vector<QString> dialogs;
    QStringList messages;
    QStringList questions;
    std::vector<QMessageBox::Icon> questionIcons;
};

// A page with the test as its operator, shown as the tab control would.
struct PlayPage {
    // Ownership of the Operator passes to the page, so `who` is taken first and points into the
    // page only while `page` lives; activate(true) shows the page as the tab control would.
    PlayPage()
    {
        auto answers = std::make_unique<Operator>();
        who = answers.get();
        page = std::make_unique<CTabDlgPlayback>(nullptr, std::move(answers));
        page->activate(true);
    }

    // The path is stored as the operator's choice, then Open is clicked, and the page's file
    // dialog receives it through chooseFile.
    void open(const std::string& path)
    {
        who->fileToChoose = QString::fromStdString(path);
        control<QAbstractButton>(*page, playIds::kOpen)->click();
    }

    // The named tree must exist on the page; the findChild result is dereferenced unchecked.
    QTreeWidget& tree(const char* name) const { return *page->findChild<QTreeWidget*>(QString::fromLatin1(name)); }

    // The first top-level item and its children, as texts.
    QStringList topLines(const char* name) const
    {
        // Gives an empty list when the tree has no top-level item; grandchildren are not listed.
        // After an unreadable file it is {"Error reading file", "Invallid file"}.
        QStringList lines;
        if (QTreeWidgetItem* top = tree(name).topLevelItem(0)) {
            lines << top->text(0);
            for (int i = 0; i < top->childCount(); ++i)
                lines << top->child(i)->text(0);
        }
        return lines;
    }

    bool enabled(int id) const { return control(*page, id)->isEnabled(); }
    bool checked(int id) const { return control<QAbstractButton>(*page, id)->isChecked(); }

    Operator* who = nullptr;
    std::unique_ptr<CTabDlgPlayback> page;
};

// Builds a multiplex of the given packet size and length in seconds and writes it into dir;
// 192-byte packets give the time-stamped recordings of the conversion tests.
std::string writeMultiplex(const TempDir& dir, const std::string& name, int packetSize, double seconds)
{
    streamlens::test::MuxSpec shape;
    shape.packetSize = packetSize;
    shape.seconds = seconds;
    const std::string path = dir.path(name);
    streamlens::test::writeFile(path, streamlens::test::makeMultiplex(shape));
    return path;
}

// Unlike boardWord below, it does not call GetRegisters first, so it reads the register record as
// it stands after the page's last write.
std::uint32_t playConfigWord()
{
    zem::core::BoardLease lease;
    CQvRegisters registers(lease.board());
    return registers.registry().words[qvapi::kWordPlayConfig];
}

// Walks every item in pre-order, not only top-level ones, and returns the first whose image role
// equals `image`, or nullptr when none does.
QTreeWidgetItem* itemWithImage(QTreeWidget& tree, int image)
{
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        if ((*it)->data(0, zem::core::kItemImageRole).toInt() == image)
            return *it;
    return nullptr;
}

bool sameIcon(const QIcon& shown, const QIcon& expected)
{
    // Icons are compared as 16-pixel images; a null shown icon never matches, even when the
    // expected one is null as well.
    return !shown.isNull() && shown.pixmap(16).toImage() == expected.pixmap(16).toImage();
}

// The packet size of the generated file, whether each of the three packet-size buttons should then
// be enabled, and which one should be checked.
struct OpenCase {
    const char* name;
    int packetSize;
    bool size188;
    bool size188Plus16;
    bool size204;
    int checkedButton;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class PlayOpen : public PageTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(PlayOpen, FillsTheTreesAndThePacketSizeButtonsFollowTheFile)
{
    const OpenCase& c = GetParam();
    TempDir dir;
    const std::string path = writeMultiplex(dir, "clip.ts", c.packetSize, 0.5);
    PlayPage play;
    play.open(path);

    // Exactly one file dialog, set up for an existing transport stream with "ts" as default
    // suffix.
    ASSERT_EQ(play.who->fileDialogs.size(), 1u);
    EXPECT_EQ(play.who->fileDialogs[0].filters.front(), QStringLiteral("Transport Stream (*.ts *.TS)"));
    EXPECT_EQ(play.who->fileDialogs[0].suffix, QStringLiteral("ts"));
    EXPECT_EQ(play.who->fileDialogs[0].mode, QFileDialog::ExistingFile);

    EXPECT_EQ(control<QLabel>(*play.page, playIds::kFileName)->text(), QStringLiteral("clip.ts"));
    const QStringList file = play.topLines("fileInformationTree");
    ASSERT_GE(file.size(), 7);
    EXPECT_EQ(file[0], QStringLiteral("clip.ts"));
    // The joined tree lines go into the failure message, so a mismatch shows what the tree held.
    EXPECT_TRUE(file.contains(QStringLiteral("Packet size: %1").arg(c.packetSize))) << file.join('|').toStdString();
    EXPECT_TRUE(file.contains(QStringLiteral("Before first packet: 0")));

    // Programs with their icons, and PIDs.
    QTreeWidget& programs = play.tree("programInformationTree");
    ASSERT_EQ(programs.topLevelItemCount(), 1);
    EXPECT_GT(programs.topLevelItem(0)->childCount(), 0);
    const QList<QIcon> icons = zem::core::AnalysisTrees::programTreeIcons();
    // Index 1 of programTreeIcons is the icon the top-level program item is expected to carry.
    EXPECT_TRUE(sameIcon(programs.topLevelItem(0)->icon(0), icons[1]));
    for (int image : {2, 3, 5}) {  // video, audio, television service
        QTreeWidgetItem* item = itemWithImage(programs, image);
        ASSERT_NE(item, nullptr) << image;
        EXPECT_TRUE(sameIcon(item->icon(0), icons[image])) << image;
    }
    EXPECT_GT(play.tree("pidInformationTree").topLevelItem(0)->childCount(), 0);

    EXPECT_EQ(play.enabled(playIds::kPacketSize188), c.size188);
    EXPECT_EQ(play.enabled(playIds::kPacketSize188Plus16), c.size188Plus16);
    EXPECT_EQ(play.enabled(playIds::kPacketSize204), c.size204);
    EXPECT_TRUE(play.checked(c.checkedButton));
    // Bit 4 of the play configuration word follows the packet size: set for 204-byte files, clear
    // for 188.
    EXPECT_EQ((playConfigWord() & (1u << 4)) != 0, c.packetSize == 204);

    // The guard stays set from the examination until the page ends normally.
    EXPECT_EQ(StationSettings().getInt(kPlay, QStringLiteral("PlayInvalidFile"), -1), 1);
    EXPECT_EQ(StationSettings().getString(kPlay, QStringLiteral("File"), QString()), QString::fromStdString(path));
    // Destroying the page is the normal end after which the guard reads 0.
    play.page.reset();
    EXPECT_EQ(StationSettings().getInt(kPlay, QStringLiteral("PlayInvalidFile"), -1), 0);
}

// A 188-byte file enables 188 and 188+16 and checks 188; a 204-byte file enables only 204 and
// checks it.
INSTANTIATE_TEST_SUITE_P(Files, PlayOpen,
                         testing::Values(OpenCase{"Packets188", 188, true, true, false, playIds::kPacketSize188},
                                         OpenCase{"Packets204", 204, false, false, true, playIds::kPacketSize204}),
                         [](const testing::TestParamInfo<OpenCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(PageTest, PlayFileThatCannotBeReadEmptiesTheTrees)
{
    TempDir dir;
    PlayPage play;
    // A good file is opened first, so the emptying below is seen to replace real content.
    play.open(writeMultiplex(dir, "good.ts", 188, 0.5));
    ASSERT_GT(play.tree("programInformationTree").topLevelItem(0)->childCount(), 0);

    // This path was never written, so examining it fails.
    play.open(dir.path("gone.ts"));
    EXPECT_EQ(play.topLines("fileInformationTree"),
              (QStringList{QStringLiteral("Error reading file"), QStringLiteral("Invallid file")}));
    EXPECT_TRUE(play.tree("fileInformationTree").topLevelItem(0)->isExpanded());
    EXPECT_EQ(play.topLines("programInformationTree"), QStringList{QStringLiteral("Program Information")});
    EXPECT_EQ(play.topLines("pidInformationTree"), QStringList{QStringLiteral("Pid list")});
    // With no readable file both bitrate edits fall back to 40000000.
    EXPECT_EQ(control<QLineEdit>(*play.page, playIds::kFileBitrate)->text(), QStringLiteral("40000000"));
    EXPECT_EQ(control<QLineEdit>(*play.page, playIds::kOutputBitrate)->text(), QStringLiteral("40000000"));
    for (int id : {playIds::kPacketSize188, playIds::kPacketSize188Plus16, playIds::kPacketSize204})
        EXPECT_FALSE(play.enabled(id)) << id;
    // Unlike the normal end, a failed examination leaves the guard at 1.
    EXPECT_EQ(StationSettings().getInt(kPlay, QStringLiteral("PlayInvalidFile"), -1), 1);
}

TEST_F(PageTest, PlayFileDialogCancelledKeepsTheFile)
{
    TempDir dir;
    PlayPage play;
    play.open(writeMultiplex(dir, "kept.ts", 188, 0.2));
    // An empty choice plays the cancelled dialog; label and tree must still show the earlier file.
    play.open("");
    EXPECT_EQ(control<QLabel>(*play.page, playIds::kFileName)->text(), QStringLiteral("kept.ts"));
    EXPECT_EQ(play.topLines("fileInformationTree").value(0), QStringLiteral("kept.ts"));
}

// File size in bytes and whether the loop must stay allowed; the boundary is 1 MiB, 1,048,576
// bytes.
struct LoopCase {
    const char* name;
    std::size_t size;
    bool allowed;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PlayLoopPermission : public PageTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(PlayLoopPermission, SmallFilesMayNotLoop)
{
    const LoopCase& c = GetParam();
    StationSettings().writeInt(kPlay, QStringLiteral("FileLoopEnable"), 1);
    TempDir dir;
    Bytes data;
    // One packet more than fits, then cut to the exact size: for 1,048,575 bytes, 5577 whole
    // packets (1,048,476 bytes) plus 99 bytes of the 5578th.
    streamlens::test::appendNullPackets(data, c.size / 188 + 1);
    data.resize(c.size);
    const std::string path = dir.path("small.ts");
    streamlens::test::writeFile(path, data);

    PlayPage play;
    ASSERT_TRUE(play.checked(playIds::kLoop));
    play.open(path);
    if (c.allowed) {
        EXPECT_TRUE(play.who->messages.isEmpty());
        EXPECT_TRUE(play.checked(playIds::kLoop));
        EXPECT_TRUE(play.enabled(playIds::kLoop));
    } else {
        EXPECT_EQ(play.who->messages, QStringList{QStringLiteral("File looping not allowed at files smaller the 1MB")});
        EXPECT_FALSE(play.checked(playIds::kLoop));
        EXPECT_FALSE(play.enabled(playIds::kLoop));
        // The control set applied again does not enable it.
        play.page->applyControlSet();
        EXPECT_FALSE(play.enabled(playIds::kLoop));
    }
}

// The sizes straddle the 1 MiB boundary by one byte, with a clearly smaller file besides.
INSTANTIATE_TEST_SUITE_P(Sizes, PlayLoopPermission,
                         testing::Values(LoopCase{"OneMebibyte", 1'048'576, true},
                                         LoopCase{"OneByteLess", 1'048'575, false},
                                         LoopCase{"HalfAMegabyte", 500'000, false}),
                         [](const testing::TestParamInfo<LoopCase>& caseInfo) { return caseInfo.param.name; });

// A recording with time stamps: the question, and with Yes the conversion in place, after which
// the file is examined again as the plain stream it now is.
TEST_F(PageTest, PlayTimeStampedFileConvertedOnYes)
{
    TempDir dir;
    const std::string path = writeMultiplex(dir, "rec.ts", 192, 0.5);
    const Bytes recording = streamlens::test::readFile(path);
    PlayPage play;
    play.who->answer = true;
    // Running exec() lets the conversion dialog do its work, so the file is really rewritten.
    play.who->onDialog = [](QDialog& dialog) { return dialog.exec(); };
    play.open(path);

    ASSERT_EQ(play.who->questions.size(), 1);
    EXPECT_EQ(play.who->questions[0], QString::fromLatin1(CTabDlgPlayback::kTimeStampQuestion));
    EXPECT_EQ(play.who->questionIcons[0], QMessageBox::Critical);
    // The only dialog run is the one numbered 231; the question itself goes through ask, not run.
    EXPECT_EQ(play.who->dialogs, (std::vector<QString>{zem::core::dialogName(231)}));
    EXPECT_TRUE(play.who->messages.isEmpty()) << play.who->messages.join('|').toStdString();
    // Each 192-byte unit loses 4 bytes: a recording of 1000 units, 192,000 bytes, becomes 188,000
    // bytes.
    EXPECT_EQ(streamlens::test::readFile(path).size(), recording.size() / 192 * 188);
    EXPECT_TRUE(streamlens::test::readFile(path + ".backup") == recording);
    EXPECT_TRUE(play.topLines("fileInformationTree").contains(QStringLiteral("Packet size: 188")));
    EXPECT_TRUE(play.enabled(playIds::kPacketSize188));
}

// With No there is no dialog, no backup and no change; the file stays 192-byte and all packet-size
// buttons stay disabled.
TEST_F(PageTest, PlayTimeStampedFileLeftAsItIsOnNo)
{
    TempDir dir;
    const std::string path = writeMultiplex(dir, "rec.ts", 192, 0.5);
    const Bytes recording = streamlens::test::readFile(path);
    PlayPage play;
    play.who->answer = false;
    play.open(path);

    EXPECT_EQ(play.who->questions.size(), 1);
    EXPECT_TRUE(play.who->dialogs.empty());
    EXPECT_TRUE(streamlens::test::readFile(path) == recording);
    EXPECT_FALSE(streamlens::test::fileExists(path + ".backup"));
    EXPECT_TRUE(play.topLines("fileInformationTree").contains(QStringLiteral("Packet size: 192")));
    for (int id : {playIds::kPacketSize188, playIds::kPacketSize188Plus16, playIds::kPacketSize204})
        EXPECT_FALSE(play.enabled(id)) << id;
}

// A backup of that name is there already: nothing is converted, the operator is told why, the file
// is read again as it was and not offered a second time.
TEST_F(PageTest, PlayConversionRefusedByAnExistingBackup)
{
    TempDir dir;
    const std::string path = writeMultiplex(dir, "rec.ts", 192, 0.3);
    const Bytes recording = streamlens::test::readFile(path);
    // Any file with the backup's name is enough to refuse; its ten bytes are never read back.
    streamlens::test::writeFile(path + ".backup", Bytes(10, 0xAB));
    PlayPage play;
    play.who->answer = true;
    play.who->onDialog = [](QDialog& dialog) { return dialog.exec(); };
    play.open(path);

    EXPECT_EQ(play.who->questions.size(), 1);
    ASSERT_EQ(play.who->messages.size(), 1);
    EXPECT_EQ(play.who->messages[0],
              QStringLiteral("The file was not converted: %1.backup exists already.").arg(QString::fromStdString(path)));
    EXPECT_TRUE(streamlens::test::readFile(path) == recording);
    EXPECT_TRUE(play.topLines("fileInformationTree").contains(QStringLiteral("Packet size: 192")));
}

// The board's words before the page is shown, and what the page shows and leaves on the board.
struct ActivationCase {
    // word1 is the play configuration word and word3 the output bitrate word written before the
    // page is shown; the rest is what the page should then show.
    const char* name;
    std::uint32_t word1;
    std::uint32_t word3;
    int kindButton;
    bool parallel;
    bool remux;
    QString outputBitrate; // empty: not checked; with a file of a valid bitrate remembered
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class PlayActivation : public PageTest, public testing::WithParamInterface<ActivationCase> {};

// The words are written in an inner scope so the registers object is gone before
// UpdateRegisters(TRUE) is called on the lease.
void setBoardWords(std::uint32_t word0, std::uint32_t word1, std::uint32_t word3)
{
    zem::core::BoardLease lease;
    {
        CQvRegisters registers(lease.board());
        registers.registry().words[qvapi::kWordRecordConfig] = word0;
        registers.registry().words[qvapi::kWordPlayConfig] = word1;
        registers.registry().words[qvapi::kWordOutputBitrate] = word3;
    }
    lease->UpdateRegisters(TRUE);
}

// GetRegisters refreshes the record from the board first, so the page's own writes are read back.
std::uint32_t boardWord(int word)
{
    zem::core::BoardLease lease;
    lease->GetRegisters();
    CQvRegisters registers(lease.board());
    return registers.registry().words[word];
}

TEST_P(PlayActivation, TakesTheBoardsStateAndMarksItPlaying)
{
    const ActivationCase& c = GetParam();
    constexpr std::uint32_t kRecordActive = 1u << 28;
    constexpr std::uint32_t kOutputRunning = 1u << 31;
    // Word 0 gets bits 28, 14 and 0 (0x10004001); word 1 gets the case's bits plus bits 31 and 12,
    // which the page must clear.
    setBoardWords(kRecordActive | (1u << 14) | 1u, c.word1 | kOutputRunning | (1u << 12), c.word3);
    // Without a file the bitrates are out of range and both start from the default; a file
    // remembered from the last run is examined when the page is shown.
    TempDir dir;
    if (!c.outputBitrate.isEmpty()) {
        StationSettings settings;
        settings.writeString(kPlay, QStringLiteral("File"), QString::fromStdString(writeMultiplex(dir, "last.ts", 188, 0.5)));
        settings.writeInt(kPlay, QStringLiteral("PlayInvalidFile"), 0);
    }
    PlayPage play;

    EXPECT_TRUE(play.checked(c.kindButton));
    for (int id : {playIds::kParallelLvds, playIds::kParallelTtl, playIds::kCompactFlash})
        EXPECT_EQ(play.checked(id), c.parallel) << id;
    EXPECT_EQ(play.checked(playIds::kRemux), c.remux);
    if (!c.outputBitrate.isEmpty()) {
        EXPECT_EQ(control<QLineEdit>(*play.page, playIds::kOutputBitrate)->text(), c.outputBitrate);
    }
    const std::uint32_t word1 = boardWord(qvapi::kWordPlayConfig);
    // Bits 31 and 12 are cleared and bits 11 and 28 set, whatever the case's bits were.
    EXPECT_EQ(word1 & (kOutputRunning | (1u << 12)), 0u);
    EXPECT_EQ(word1 & ((1u << 11) | (1u << 28)), (1u << 11) | (1u << 28));
    // Of 0x10004001 only bit 0 is left, so word 0 reads 1.
    EXPECT_EQ(boardWord(qvapi::kWordRecordConfig), 1u);

    // Left, the page keeps the output stopped.
    setBoardWords(0, word1 | kOutputRunning, c.word3);
    play.page->activate(false);
    EXPECT_EQ(boardWord(qvapi::kWordPlayConfig) & kOutputRunning, 0u);
}

// Kind bits per case: none gives DVB; bits 0, 8 and 3 give raw with the parallel outputs; bits 0,
// 14 and 6 with 50,000,000 give DVB with re-mux and that bitrate; bits 0 and 13 give test packets.
INSTANTIATE_TEST_SUITE_P(
    Boards, PlayActivation,
    testing::Values(ActivationCase{"NothingIsDvb", 0, 0, playIds::kKindDvb, false, false, {}},
                    ActivationCase{"RawWithParallelOutputs", 1u | (1u << 8) | (1u << 3), 0, playIds::kKindRaw, true, false, {}},
                    ActivationCase{"RemuxKeepsTheBoardsOutputBitrate", 1u | (1u << 14) | (1u << 6), 50'000'000,
                                   playIds::kKindDvb, false, true, QStringLiteral("50000000")},
                    ActivationCase{"TestPackets", 1u | (1u << 13), 0, playIds::kKindTestPackets, false, false, {}}),
    [](const testing::TestParamInfo<ActivationCase>& caseInfo) { return caseInfo.param.name; });

// A kind chosen on the page goes into word 1 at once; the test packet generator takes its packets
// and bitrates from the board. (The demo board's control set leaves only "&DVB" enabled; the
// buttons are set as a board that offers the kinds would let the operator click them.)
TEST_F(PageTest, PlayKindChangeWritesTheKindBits)
{
    PlayPage play;
    control<QAbstractButton>(*play.page, playIds::kKindSmpte)->setChecked(true);
    // Of bits 0, 1 and 8 only bit 1 may remain for SMPTE, hence 0x103 masked to 0x2.
    EXPECT_EQ(playConfigWord() & 0x103u, 0x2u);

    // Bits 15 and 7 and a bitrate of 60,000,000 are put on the board first, for the test packet
    // generator to take over.
    setBoardWords(0, playConfigWord() | (1u << 15) | (1u << 7), 60'000'000);
    control<QAbstractButton>(*play.page, playIds::kKindTestPackets)->setChecked(true);
    // Test packets set bits 0 and 13 and clear bit 1.
    EXPECT_EQ(playConfigWord() & ((1u << 0) | (1u << 1) | (1u << 13)), (1u << 0) | (1u << 13));
    EXPECT_TRUE(play.checked(playIds::kCounterPackets));
    EXPECT_TRUE(play.checked(playIds::kPacketSize188Plus16));
    EXPECT_EQ(control<QLineEdit>(*play.page, playIds::kOutputBitrate)->text(), QStringLiteral("60000000"));

    control<QAbstractButton>(*play.page, playIds::kKindDvb)->click();
    EXPECT_TRUE(play.checked(playIds::kKindDvb));
    // Back to DVB, bits 13 and 15 are cleared and bit 0 alone stays.
    EXPECT_EQ(playConfigWord() & ((1u << 0) | (1u << 13) | (1u << 15)), 1u);
}

// A file kind, the exact filter list its dialogs must carry in order, and the expected default
// suffix.
struct FilterCase {
    const char* name;
    zem::engine::StreamFileKind kind;
    QStringList filters;
    QString suffix;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Needs no page fixture: the dialogs are built directly by makeStreamFileDialog.
class StreamFileDialogFilters : public testing::TestWithParam<FilterCase> {};

// Each filter matches its extension in both cases; the kind's own filter comes first.
TEST_P(StreamFileDialogFilters, KindFirstInBothCases)
{
    const FilterCase& c = GetParam();
    using zem::core::StreamFilePurpose;
    // No start directory and no parent; only the set-up is checked, and the dialog is never shown.
    const auto dialog = zem::core::makeStreamFileDialog(c.kind, StreamFilePurpose::Open, QString(), nullptr);
    EXPECT_EQ(dialog->nameFilters(), c.filters);
    EXPECT_EQ(dialog->defaultSuffix(), c.suffix);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // Recording into a file: the same filters, and a name that need not exist yet.
    const auto save = zem::core::makeStreamFileDialog(c.kind, StreamFilePurpose::Save, QString(), nullptr);
    EXPECT_EQ(save->nameFilters(), c.filters);
    EXPECT_EQ(save->defaultSuffix(), c.suffix);
    EXPECT_EQ(save->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
}

// Each filter names its extension in lower and upper case; only the order changes with the kind.
const QString kTsFilter = QStringLiteral("Transport Stream (*.ts *.TS)");
const QString kSmpteFilter = QStringLiteral("Smpte file (*.smpte *.SMPTE)");
const QString kRawFilter = QStringLiteral("Raw data (*.raw *.RAW)");
const QString kAllFilter = QStringLiteral("All Files (*)");

// The three file kinds put their own filter first; test packets have none, so the transport stream
// order is used and the default suffix stays empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamFileDialogFilters,
    testing::Values(
        FilterCase{"Dvb", zem::engine::StreamFileKind::Dvb, {kTsFilter, kSmpteFilter, kRawFilter, kAllFilter}, "ts"},
        FilterCase{"Smpte", zem::engine::StreamFileKind::Smpte, {kSmpteFilter, kTsFilter, kRawFilter, kAllFilter}, "smpte"},
        FilterCase{"Raw", zem::engine::StreamFileKind::Raw, {kRawFilter, kTsFilter, kSmpteFilter, kAllFilter}, "raw"},
        FilterCase{"TestPackets", zem::engine::StreamFileKind::HwTestPackets, {kTsFilter, kSmpteFilter, kRawFilter, kAllFilter}, ""}),
    [](const testing::TestParamInfo<FilterCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
