// The "Record" page recording from an emulated board whose input carries a real stream: started,
// limited, rotated and stopped through the page's own buttons and timers, and what reached the
// disk compared with what the board sent.

#include "PageFixture.h"
#include "EmulatedPlayBoards.h"
#include "PageOperator.h"
#include "SmallTmpfs.h"
#include "StreamChecks.h"

#include "zemstation/recording/PassThroughCaptions.h"
#include "zemstation/recording/PidTblDlg.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "engine/RecordRegisters.h"
#include "engine/RecordThread.h"
#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/FpgaUpdate.h"
#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace {

using zem::pages::test::itemCount;

namespace recordIds = zem::recording::ids;

using namespace std::chrono_literals;
using streamlens::test::Bytes;
using streamlens::test::readFile;
using streamlens::test::TempDir;
using zem::engine::RecordInput;
using zem::engine::StreamFileKind;
using zem::pages::test::Operator;
using zem::recording::CTabDlgRecord;

constexpr std::size_t kPacket = 188;
// Quick enough for a few seconds of recording to span more than the file once.
constexpr std::uint64_t kInputRate = 10'000'000;
// Bounds for a test on a loaded machine; no test waits for them when all goes well.
constexpr int kGiveUpMs = 60'000;

std::uint16_t pidOf(const std::uint8_t* packet)
{
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

// Whether `file` is whole packets that follow each other in `source` looped, from wherever its
// first packet is in the source: the recording starts where the FIFO reset left the input. A first
// packet that occurs more than once (null packets) is tried at each place.
::testing::AssertionResult holdsLoopedSource(const Bytes& file, const Bytes& source)
{
    if (file.empty() || file.size() % kPacket != 0)
        return ::testing::AssertionFailure() << file.size() << " bytes are not whole packets";
    const std::size_t packets = source.size() / kPacket;
    const std::size_t filePackets = file.size() / kPacket;
    std::size_t longest = 0;
    for (std::size_t first = 0; first < packets; ++first) {
        std::size_t i = 0;
        while (i < filePackets && std::memcmp(&file[i * kPacket], &source[(first + i) % packets * kPacket], kPacket) == 0)
            ++i;
        if (i == filePackets)
            return ::testing::AssertionSuccess();
        longest = std::max(longest, i);
    }
    return ::testing::AssertionFailure() << "at most " << longest << " of the file's " << filePackets
                                         << " packets follow each other in the source";
}

class RecordRun : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(zem::core::StationSettings().fileName());
        qvapi::FpgaTiming fast;
        fast.settle = 0ms;
        fast.dvbModeExtra = 0ms;
        fast.strobe = 0ms;
        qvapi::FpgaUpdate::setTiming(fast);

        m_sourcePath = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
        ASSERT_TRUE(std::filesystem::exists(m_sourcePath))
            << m_sourcePath << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
        m_source = readFile(m_sourcePath);
        m_boards = std::make_unique<zem::engine::test::EmulatedPlayBoards>(std::vector<std::uint16_t>{31});
        m_boards->setRecordSource(m_sourcePath, kInputRate);
        std::string error;
        // The boards deliver in real time, as the page's timers expect.
        ASSERT_TRUE(m_boards->start(error, true)) << error;
        ASSERT_TRUE(zem::pages::test::makeFirstBoardCurrent(m_devices));

        m_path = m_dir.path("rec.ts");
        {
            zem::core::StationSettings settings;
            const QString record = QStringLiteral("Record");
            settings.writeInt(record, QStringLiteral("RecType"), 0);  // "Seconds"
            settings.writeInt(record, QStringLiteral("RecSize"), recordSeconds());
            writeSettings(settings);
        }
        auto dialogs = std::make_unique<Operator>();
        m_operator = dialogs.get();
        m_operator->fileToChoose = QString::fromStdString(m_path);
        m_page = std::make_unique<CTabDlgRecord>(CTabDlgRecord::Kind::Dvb, nullptr, std::move(dialogs));
        m_page->activate(true);
    }
    void TearDown() override
    {
        m_page.reset();
        zem::core::releaseCurrentBoard();
        // Neither the page nor its engine keeps a board once it is gone.
        EXPECT_EQ(CQvBoardManager::Instance()->boardCount(), 0u);
        m_boards.reset();
        qvapi::FpgaUpdate::setTiming(qvapi::FpgaTiming{});
        QFile::remove(zem::core::StationSettings().fileName());
    }

    virtual int recordSeconds() const { return 2; }
    virtual void writeSettings(zem::core::StationSettings&) const {}

    QAbstractButton* button(int id) const
    {
        return m_page->findChild<QAbstractButton*>(zem::core::controlName(id));
    }
    QString text(int id) const { return m_page->findChild<QLabel*>(zem::core::controlName(id))->text(); }
    QTreeWidget& pidTree() const { return *m_page->findChild<QTreeWidget*>(QStringLiteral("pidInformationTree")); }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kGiveUpMs); }
    std::string shown() const { return m_operator->shown.join(" | ").toStdString(); }

    std::unique_ptr<zem::engine::test::EmulatedPlayBoards> m_boards;
    CQvDeviceList m_devices;  // holds the path the current board's params point to
    TempDir m_dir;
    std::string m_sourcePath;
    Bytes m_source;
    std::string m_path;
    Operator* m_operator = nullptr;
    std::unique_ptr<CTabDlgRecord> m_page;
};

// Record asks for the file, records for the seconds set while the trees fill from the input,
// ends by itself at the limit and leaves a file that is the board's bytes and that ffprobe reads.
TEST_F(RecordRun, RecordsForTheSecondsSetAndTheFileIsTheInput)
{
    ASSERT_TRUE(button(recordIds::kStart)->isEnabled());
    QElapsedTimer clock;
    clock.start();
    button(recordIds::kStart)->click();
    EXPECT_EQ(m_operator->fileDialogs, QStringList{QStringLiteral("recordFileDialog")});
    ASSERT_TRUE(m_page->isRunning()) << shown();
    EXPECT_FALSE(button(recordIds::kStart)->isEnabled());
    EXPECT_FALSE(button(recordIds::kOpen)->isEnabled());
    EXPECT_TRUE(button(recordIds::kStop)->isEnabled());
    EXPECT_EQ(m_page->mode(), CTabDlgRecord::kModeRunning);

    ASSERT_TRUE(waitFor([&] { return itemCount(pidTree()) > 3; }));
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); })) << "the limit of two seconds ends the recording";
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    EXPECT_GE(seconds, 2.0) << "not before the limit";
    EXPECT_TRUE(m_operator->shown.isEmpty()) << shown();
    EXPECT_TRUE(button(recordIds::kStart)->isEnabled());
    EXPECT_FALSE(button(recordIds::kStop)->isEnabled());
    EXPECT_EQ(text(recordIds::kStatus), QStringLiteral("No errors detected"));
    EXPECT_EQ(text(recordIds::kBitrate).left(2), QStringLiteral("10")) << text(recordIds::kBitrate).toStdString();
    EXPECT_EQ(text(recordIds::kPacketSize), QStringLiteral("188"));

    const Bytes file = readFile(m_path);
    // The input at 10 Mbit/s for the two seconds, and no more than arrived while the page
    // recorded (however late a loaded machine let the page see the limit): at least one second's
    // worth, at most the time it took and the driver's buffers.
    EXPECT_GT(file.size(), 1'250'000u);
    EXPECT_LT(static_cast<double>(file.size()), seconds * 1'250'000 + 16.0 * 1024 * 1024);
    EXPECT_EQ(file.size() % 188, 0u);
    EXPECT_TRUE(holdsLoopedSource(file, m_source));
    const zem::engine::test::Probe probe = zem::engine::test::probe(m_path);
    EXPECT_EQ(probe.streams.size(), 2u) << "video and audio";
}

// Cancel in the file dialog starts nothing and asks once; the page stays idle and usable.
TEST_F(RecordRun, CancelInTheFileDialogStartsNothing)
{
    m_operator->fileToChoose.clear();
    button(recordIds::kStart)->click();
    EXPECT_EQ(m_operator->fileDialogs.size(), 1);
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_TRUE(button(recordIds::kStart)->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(m_path));
}

// The board going away in the middle of a recording ends it: the page returns to idle and says
// why, and the file holds whole packets of what the board sent.
TEST_F(RecordRun, BoardGoneEndsTheRecordingWithTheFileValid)
{
    button(recordIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    ASSERT_TRUE(waitFor([&] { return m_page->engine().bytesWritten() > 500'000; }));
    m_boards->stop();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    ASSERT_FALSE(m_operator->shown.isEmpty());
    EXPECT_TRUE(m_operator->shown.back().contains(QStringLiteral("removed"))) << shown();
    EXPECT_EQ(text(recordIds::kStatus), m_operator->shown.back());
    EXPECT_TRUE(holdsLoopedSource(readFile(m_path), m_source));
}

// A disk that fills up in the middle of a recording: the page stops, says why, and goes back to
// idle; the file holds whole packets of the input; the next recording onto a disk with room runs.
TEST_F(RecordRun, DiskFullEndsTheRecordingAndThePageRecordsAgain)
{
    const zem::engine::test::SmallTmpfs small(m_dir.path("small"), "2m");
    if (!small.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << small.error() << "); the disk-full recording needs one";
    const std::string full = small.directory() + "/rec.ts";
    m_operator->fileToChoose = QString::fromStdString(full);
    button(recordIds::kOpen)->click();
    button(recordIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    ASSERT_EQ(m_operator->shown.size(), 1) << shown();
    EXPECT_TRUE(m_operator->shown.front().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << shown();
    EXPECT_EQ(text(recordIds::kStatus), m_operator->shown.front());
    const Bytes file = readFile(full);
    EXPECT_GT(file.size(), 1'000'000u);
    EXPECT_TRUE(holdsLoopedSource(file, m_source));

    m_operator->fileToChoose = QString::fromStdString(m_path);
    button(recordIds::kOpen)->click();
    ASSERT_TRUE(button(recordIds::kStart)->isEnabled());
    button(recordIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(m_operator->shown.size(), 1) << shown();
    EXPECT_TRUE(holdsLoopedSource(readFile(m_path), m_source));
    EXPECT_EQ(text(recordIds::kStatus), QStringLiteral("No errors detected"));
}

class RecordRunLooped : public RecordRun {
protected:
    int recordSeconds() const override { return 1; }
    void writeSettings(zem::core::StationSettings& settings) const override
    {
        settings.writeInt(QStringLiteral("Record"), QStringLiteral("FileLoopEnable"), 1);
        settings.writeInt(QStringLiteral("Record"), QStringLiteral("FileLoopCnt"), 3);
    }
};

// Loop recording with three files of a second each: rec-0, rec-1, rec-2, then rec-0 again; every
// file whole packets of the input, and no fourth file.
TEST_F(RecordRunLooped, GoesRoundThreeNumberedFiles)
{
    ASSERT_TRUE(button(recordIds::kLoop)->isChecked());
    button(recordIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    std::vector<std::string> order;
    ASSERT_TRUE(waitFor([&] {
        const std::string current = m_page->engine().currentFile();
        if (order.empty() || order.back() != current)
            order.push_back(current);
        // The last file holds something before the stop: the test reads it too.
        return order.size() >= 4 && m_page->engine().bytesWritten() > 0;
    }));
    button(recordIds::kStop)->click();
    EXPECT_FALSE(m_page->isRunning());
    const std::string stem = m_dir.path("rec");
    EXPECT_EQ(order, (std::vector<std::string>{stem + "-0.ts", stem + "-1.ts", stem + "-2.ts", stem + "-0.ts"}));
    EXPECT_FALSE(std::filesystem::exists(stem + "-3.ts"));
    for (const char* name : {"-0.ts", "-1.ts", "-2.ts"})
        EXPECT_TRUE(holdsLoopedSource(readFile(stem + name), m_source)) << name;
    EXPECT_TRUE(m_operator->shown.isEmpty()) << shown();
}

// The PID table dialog lists the PIDs the monitor found; OK writes the ticked ones to the board,
// a page shown again reads them back as selected, and with PID filtering on the recording holds
// only those PIDs.
TEST_F(RecordRun, PidTableChosenFromTheStreamFiltersTheRecording)
{
    button(recordIds::kMonitor)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    EXPECT_EQ(m_page->engine().state(), zem::engine::RecordState::Monitoring);
    ASSERT_TRUE(waitFor([&] { return itemCount(pidTree()) > 3; }));
    button(recordIds::kMonitor)->click();
    ASSERT_FALSE(m_page->isRunning());
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "monitoring writes nothing";

    std::set<std::uint16_t> listed;
    std::set<std::uint16_t> ticked;
    m_operator->onDialog = [&](QDialog& dialog) {
        auto& table = dynamic_cast<zem::recording::CPidTblDlg&>(dialog);
        for (int row = 0; row < table.rowCount(); ++row) {
            listed.insert(table.pidAt(row));
            // The PAT and the video of the test stream (0x200), which carries most of its packets.
            const bool tick = table.pidAt(row) == 0 || table.pidAt(row) == 0x200;
            table.setTicked(row, tick);
            if (tick)
                ticked.insert(table.pidAt(row));
        }
        table.accept();
        return QDialog::Accepted;
    };
    ASSERT_TRUE(button(recordIds::kPidTable)->isEnabled());
    button(recordIds::kPidTable)->click();
    ASSERT_EQ(ticked.size(), 2u);
    EXPECT_GE(listed.size(), 4u) << "PAT, PMT, video and audio at least";
    EXPECT_EQ(listed.count(0x201), 1u) << "the audio is listed too";
    {
        zem::core::BoardLease lease;
        const auto table = zem::engine::readPidTable(*lease.board());
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(std::set<std::uint16_t>(table->begin(), table->end()), ticked);
    }

    // Shown again, the page reads the table into its decoder's selection.
    m_page->activate(false);
    m_page->activate(true);
    for (const std::uint16_t pid : listed) {
        int selected = 0;
        ASSERT_EQ(m_page->decoder().IsPidKnown(pid, selected), 1);
        EXPECT_EQ(selected != 0, ticked.count(pid) == 1) << "PID " << pid;
    }

    button(recordIds::kPidFiltering)->click();
    EXPECT_FALSE(button(recordIds::kPidTable)->isEnabled()) << "the table is edited while the whole stream is seen";
    button(recordIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << shown();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    const Bytes file = readFile(m_path);
    ASSERT_GT(file.size(), 0u);
    ASSERT_EQ(file.size() % kPacket, 0u);
    std::set<std::uint16_t> recorded;
    for (std::size_t i = 0; i < file.size(); i += kPacket)
        recorded.insert(pidOf(&file[i]));
    EXPECT_EQ(recorded, ticked);
}

// The pass-through boxes say what the device does with the input on that board.
struct CaptionCase {
    const char* name;
    RecordInput input;
    StreamFileKind kind;
    bool cardSlot;
    bool ownTuner;
    const char* serial;
    const char* parallel;
    const char* parallel2;
    const char* lvdsInput;
};

class PassThroughCaptionTable : public testing::TestWithParam<CaptionCase> {};

TEST_P(PassThroughCaptionTable, FollowInputKindAndBoard)
{
    const CaptionCase& c = GetParam();
    const zem::recording::PassThroughCaptions captions =
        zem::recording::passThroughCaptions(c.input, c.kind, c.cardSlot, c.ownTuner);
    EXPECT_EQ(captions.serial, QString::fromLatin1(c.serial));
    EXPECT_EQ(captions.parallel, QString::fromLatin1(c.parallel));
    EXPECT_EQ(captions.parallel2, QString::fromLatin1(c.parallel2));
    EXPECT_EQ(captions.lvdsInput, QString::fromLatin1(c.lvdsInput));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PassThroughCaptionTable,
    testing::Values(
        CaptionCase{"SerialDvb", RecordInput::Serial, StreamFileKind::Dvb, false, false, "Pass Through ASI",
                    "Convert ASI to SPI LVDS", "Convert ASI to SPI TTL", "Parallel &LVDS"},
        CaptionCase{"LvdsDvb", RecordInput::ParallelLvds, StreamFileKind::Dvb, false, false, "Convert SPI LVDS to ASI",
                    "Pass Through SPI LVDS", "Convert SPI LVDS to SPI TTL", "Parallel &LVDS"},
        CaptionCase{"TtlDvb", RecordInput::ParallelTtl, StreamFileKind::Dvb, false, false, "Convert SPI TTL to ASI",
                    "Convert SPI TTL to SPI LVDS", "Pass Through SPI TTL", "Parallel &LVDS"},
        CaptionCase{"SerialSmpte", RecordInput::Serial, StreamFileKind::Smpte, false, false, "Pass Through Serial",
                    "Pass Through Parallel LVDS", "Pass Through Parallel TTL", "Parallel &LVDS"},
        CaptionCase{"CardDvb", RecordInput::ParallelLvds, StreamFileKind::Dvb, true, false,
                    "Convert Comp. Flash to ASI", "Pass Through Comp. Flash", "Pass Through Comp. Flash", "Comp. Flash"},
        CaptionCase{"CardRaw", RecordInput::Serial, StreamFileKind::Raw, true, false, "Pass Through Serial",
                    "Pass Through Comp. Flash", "Pass Through Comp. Flash", "Comp. Flash"},
        CaptionCase{"TunerDvb", RecordInput::ParallelTtl, StreamFileKind::Dvb, true, true, "Convert Comp. Flash to ASI",
                    "Pass Through SPI LVDS", "Pass Through SPI TTL", "Parallel &LVDS"}),
    [](const testing::TestParamInfo<CaptionCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
