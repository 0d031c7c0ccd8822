// The "Play" page playing on an emulated board whose output goes to a file: started, paused,
// looped and stopped through the page's own buttons, its status timer driving the play engine, and
// what left the device compared with the file that was played.

#include "PageFixture.h"
#include "DatagramCapture.h"
#include "EmulatedPlayBoards.h"
#include "PageOperator.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/core/BufferScope.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageDialogs.h"
#include "zemstation/core/Settings.h"

#include "engine/NetworkSourceModel.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFpga.h"
#include "engine/StreamForwarder.h"
#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/Registers.h"
#include "streamlens/tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using zem::pages::test::itemCount;

namespace playIds = zem::playback::ids;

using namespace std::chrono_literals;
using streamlens::test::Bytes;
using streamlens::test::readFile;
using streamlens::test::TempDir;
using zem::pages::test::Operator;
using zem::playback::CTabDlgPlayback;

constexpr std::size_t kPacket = 188;
// Long enough to be looped (1 MiB at least), short enough to play out in well under a second.
constexpr std::size_t kPackets = 6000;
// Bounds for a test on a loaded machine; no test waits for them when all goes well.
constexpr int kGiveUpMs = 60'000;

// A word of the board's register record as the page left it.
std::uint32_t boardWord(std::size_t word)
{
    zem::core::BoardLease lease;
    CQvRegisters registers(lease.board());
    return registers.registry().words[word];
}

std::uint32_t boardPlayConfig()
{
    return boardWord(qvapi::kWordPlayConfig);
}

// Packets on three PIDs with running continuity counters, no null packets, and no fill byte that
// could pass for a sync byte.
Bytes packetFile()
{
    Bytes data;
    for (std::size_t i = 0; i < kPackets; ++i) {
        std::uint8_t fill = static_cast<std::uint8_t>(i % 251);
        if (fill == 0x47)
            fill = 0xFE;
        const Bytes p = streamlens::test::packet(0x100 + static_cast<int>(i % 3), static_cast<int>(i / 3), 188, fill);
        data.insert(data.end(), p.begin(), p.end());
    }
    return data;
}

// The packets that are not null packets: the device pads starts, pauses and ends with them.
Bytes withoutNulls(const Bytes& ts)
{
    Bytes out;
    for (std::size_t i = 0; i + kPacket <= ts.size(); i += kPacket) {
        const bool null = ts[i] == 0x47 && (ts[i + 1] & 0x1F) == 0x1F && ts[i + 2] == 0xFF;
        if (!null)
            out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(i),
                       ts.begin() + static_cast<std::ptrdiff_t>(i + kPacket));
    }
    return out;
}


// One of the main window's forwarders as the page's engine sees it: what it was told and how
// much it was handed.
class CountingForwarder final : public zem::engine::StreamForwarder {
public:
    void setStreamFormat(double bitrate, int packetSize) override
    {
        ++formats;
        lastBitrate = bitrate;
        lastPacketSize = packetSize;
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void setPaused(bool) override {}
    void reset() override { ++resets; }
    void data(std::uint8_t*, std::size_t length, std::size_t headroom) override
    {
        bytes += length;
        if (headroom < kMinimumHeadroom)
            ++shortHeadrooms;
    }

    // Control thread.
    int formats = 0;
    double lastBitrate = 0;
    int lastPacketSize = 0;
    int starts = 0;
    int stops = 0;
    // Play thread.
    std::atomic<int> resets{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> shortHeadrooms{0};
};

class PlayRun : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(zem::core::StationSettings().fileName());
        qvapi::FpgaTiming fast;
        fast.settle = 0ms;
        fast.dvbModeExtra = 0ms;
        fast.strobe = 0ms;
        qvapi::FpgaUpdate::setTiming(fast);
        std::string error;
        // The boards play in real time, as the page's timers expect.
        m_boards = std::make_unique<zem::engine::test::EmulatedPlayBoards>(boardTypes());
        ASSERT_TRUE(m_boards->start(error, true)) << error;
        ASSERT_TRUE(zem::pages::test::makeFirstBoardCurrent(m_devices));

        m_path = m_dir.path("play.ts");
        m_data = packetFile();
        streamlens::test::writeFile(m_path, fileOnDisk(m_data));

        {
            zem::core::StationSettings settings;
            writeSettings(settings);
        }
        auto dialogs = std::make_unique<Operator>();
        m_operator = dialogs.get();
        m_operator->fileToChoose = QString::fromStdString(m_path);
        m_operator->answer = convertsTimeStamps();
        m_page = std::make_unique<CTabDlgPlayback>(nullptr, std::move(dialogs),
                                                   zem::engine::Forwarders{nullptr, nullptr, &m_sender});
        m_page->activate(true);
        button(playIds::kOpen)->click();
        ASSERT_TRUE(m_page->fileModel().isValid());
        if (!button(playIds::kSerial)->isChecked())
            button(playIds::kSerial)->click();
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

    QAbstractButton* button(int id) const
    {
        return m_page->findChild<QAbstractButton*>(zem::core::controlName(id));
    }
    QString text(int id) const { return m_page->findChild<QLabel*>(zem::core::controlName(id))->text(); }
    bool waitFor(const std::function<bool()>& condition) const { return QTest::qWaitFor(condition, kGiveUpMs); }
    Bytes sink() { return readFile(m_boards->sinkPath(0)); }
    // The "Play" settings the page is created with, beyond the defaults.
    virtual void writeSettings(zem::core::StationSettings&) const {}
    // Device type codes of the emulated boards; the page plays on the first.
    virtual std::vector<std::uint16_t> boardTypes() const { return {31}; }
    // The file the operator opens, for the packets that are to leave the device.
    virtual Bytes fileOnDisk(const Bytes& packets) const { return packets; }
    // The answer to the page's question whether to convert a time-stamped file.
    virtual bool convertsTimeStamps() const { return false; }

    CountingForwarder m_sender;  // outlives the page
    std::unique_ptr<zem::engine::test::EmulatedPlayBoards> m_boards;
    CQvDeviceList m_devices;  // holds the path the current board's params point to
    TempDir m_dir;
    std::string m_path;
    Bytes m_data;
    Operator* m_operator = nullptr;
    std::unique_ptr<CTabDlgPlayback> m_page;
};

// ">" loads the FPGA and plays the file out, and the page returns to idle by itself: every packet of the file left the
// device in order, framed by null packets, and nothing was reported.
TEST_F(PlayRun, PlaysTheFileOutAndEndsByItself)
{
    ASSERT_TRUE(button(playIds::kStart)->isEnabled());
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    EXPECT_FALSE(button(playIds::kStart)->isEnabled());
    EXPECT_TRUE(button(playIds::kStop)->isEnabled());
    EXPECT_TRUE(button(playIds::kPause)->isEnabled());

    // The board's FPGA was loaded for the stream when the page was shown, behind the wait dialog,
    // which closed itself; the play found it loaded.
    EXPECT_EQ(m_operator->dialogs, QStringList{QStringLiteral("playFpgaWait")});
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(withoutNulls(sink()), m_data);
    // No adaptation was on, and the whole file went to the board's buffers at once: the PID tree
    // shows the play's analysis all the same.
    auto* pids = m_page->findChild<QTreeWidget*>(QStringLiteral("pidInformationTree"));
    ASSERT_NE(pids, nullptr);
    EXPECT_GT(itemCount(*pids), 3);
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
    EXPECT_EQ(text(playIds::kStatus), QStringLiteral("No errors detected"));
    EXPECT_EQ(text(playIds::kPlayTime), QStringLiteral("0:00:00"));
    EXPECT_TRUE(button(playIds::kStart)->isEnabled());
    EXPECT_FALSE(button(playIds::kStop)->isEnabled());
    EXPECT_EQ(m_page->engine().lastEnd(), zem::engine::PlayEnd::Finished);
}

// "&Loop:" plays the file again and again, the pass count beside it counting, the trees and the
// slider following the play; pause twice goes on, stop while paused leaves the engine not paused
// and the slider at the start.
TEST_F(PlayRun, LoopsPausesAndStops)
{
    button(playIds::kLoop)->click();
    ASSERT_TRUE(button(playIds::kLoop)->isChecked());
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    // The play starts a new PID list; the display timer draws it while the play runs.
    auto* pids = m_page->findChild<QTreeWidget*>(QStringLiteral("pidInformationTree"));
    ASSERT_NE(pids, nullptr);
    EXPECT_LE(itemCount(*pids), 1) << "no PID in the new list yet";
    EXPECT_TRUE(waitFor([&] { return itemCount(*pids) > 3; }));
    // The slider follows the output through the file.
    auto* slider = m_page->findChild<QAbstractSlider*>(zem::core::controlName(playIds::kSlider));
    EXPECT_TRUE(waitFor([&] { return slider->value() > 0; }));
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= 2; })) << text(playIds::kLoopCount).toStdString();
    // The status timer shows where the play stands: the time played and the buffers' fill.
    ASSERT_TRUE(waitFor([&] { return text(playIds::kPlayTime) != QStringLiteral("0:00:00"); }));
    EXPECT_TRUE(m_page->bufferScope().latestSample().has_value());
    EXPECT_EQ(text(playIds::kStatus), QStringLiteral("No errors detected"));

    button(playIds::kPause)->click();
    EXPECT_TRUE(m_page->engine().isPaused());
    EXPECT_TRUE(button(playIds::kPause)->isChecked());
    button(playIds::kPause)->click();
    EXPECT_FALSE(m_page->engine().isPaused());
    button(playIds::kPause)->click();
    ASSERT_TRUE(m_page->engine().isPaused());

    button(playIds::kStop)->click();
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_FALSE(m_page->engine().isPaused());
    EXPECT_FALSE(m_page->engine().isRunning());
    EXPECT_FALSE(button(playIds::kPause)->isChecked());
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();

    // Whole passes first, in order: the output is the file again and again.
    const Bytes out = withoutNulls(sink());
    ASSERT_GE(out.size(), 2 * m_data.size());
    for (std::size_t pass = 0; pass < 2; ++pass)
        EXPECT_TRUE(std::equal(m_data.begin(), m_data.end(), out.begin() + static_cast<std::ptrdiff_t>(pass * m_data.size())))
            << "pass " << pass;
}

// A file that went away after it was chosen is not played, and the page says why.
TEST_F(PlayRun, MissingFileIsRefusedWithItsText)
{
    ASSERT_EQ(std::remove(m_path.c_str()), 0);
    button(playIds::kStart)->click();
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_TRUE(m_operator->shown.contains(QStringLiteral("File can not be found. It may be removed from the system.")))
        << m_operator->shown.join(" | ").toStdString();
    EXPECT_TRUE(button(playIds::kStart)->isEnabled());
}

// The board going away in the middle of a play ends it: the page returns to idle and says why.
TEST_F(PlayRun, BoardGoneEndsThePlayWithItsText)
{
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= 1; }));
    m_boards->stop();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    const QString gone = QString::fromLatin1(zem::engine::CPlayEngine::endMessage(zem::engine::PlayEnd::DeviceGone));
    EXPECT_EQ(text(playIds::kStatus), gone);
    EXPECT_TRUE(m_operator->shown.contains(gone)) << m_operator->shown.join(" | ").toStdString();
}

// The emulated board unplugged in the middle of a play: the play ends with its text; once the
// board is back (the driver finds it again) the page plays again.
TEST_F(PlayRun, UnpluggedInAPlayAndPlaysAgainWhenBack)
{
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= 1; }));
    m_boards->device(0).unplug();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    const QString gone = QString::fromLatin1(zem::engine::CPlayEngine::endMessage(zem::engine::PlayEnd::DeviceGone));
    EXPECT_EQ(text(playIds::kStatus), gone);
    EXPECT_TRUE(m_operator->shown.contains(gone)) << m_operator->shown.join(" | ").toStdString();

    // Back: the driver finds the board again and the main window makes it current.
    m_boards->stop();
    std::string error;
    ASSERT_TRUE(m_boards->start(error, true)) << error;
    ASSERT_TRUE(zem::pages::test::makeFirstBoardCurrent(m_devices));
    m_page->activate(true);
    m_operator->shown.clear();
    button(playIds::kLoop)->click();
    ASSERT_FALSE(button(playIds::kLoop)->isChecked());
    ASSERT_TRUE(waitFor([&] { return button(playIds::kStart)->isEnabled(); }));
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(m_page->engine().lastEnd(), zem::engine::PlayEnd::Finished);
    EXPECT_EQ(withoutNulls(sink()), m_data);
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
}

// While a file plays the source cannot change: choosing "Network" and "File" again would examine the
// file into the decoder the play thread feeds and rewrite the play's words under it.
TEST_F(PlayRun, SourceStaysWhileAFilePlays)
{
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= 1; }));
    EXPECT_FALSE(button(playIds::kFileSource)->isEnabled());
    EXPECT_FALSE(button(playIds::kNetworkSource)->isEnabled());
    EXPECT_FALSE(button(playIds::kNetworkOpen)->isEnabled());
    EXPECT_FALSE(button(playIds::kOpen)->isEnabled());
    const std::uint32_t fileBitrate = boardWord(qvapi::kWordOutputFileBitrate);

    // As the operator would try it, twice over.
    for (int i = 0; i < 2; ++i) {
        button(playIds::kNetworkSource)->click();
        button(playIds::kFileSource)->click();
    }
    EXPECT_TRUE(button(playIds::kFileSource)->isChecked());
    const int passes = text(playIds::kLoopCount).toInt();
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= passes + 1; }));
    EXPECT_EQ(boardWord(qvapi::kWordOutputFileBitrate), fileBitrate);
    button(playIds::kStop)->click();
    EXPECT_TRUE(button(playIds::kNetworkSource)->isEnabled());
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
    const Bytes out = withoutNulls(sink());
    ASSERT_GE(out.size(), m_data.size());
    EXPECT_TRUE(std::equal(m_data.begin(), m_data.end(), out.begin()));
}

// A network input left open while the file is the source is not examined, least of all during a
// file play, however much arrives; back with the "Network" source and nothing playing, it is.
TEST_F(PlayRun, NetworkInputLeftOpenIsExaminedOnlyAsTheSource)
{
    const int port = zem::engine::test::freeUdpPort();
    button(playIds::kNetworkSource)->click();
    m_page->findChild<QComboBox*>(zem::core::controlName(playIds::kNetworkProtocol))->setCurrentIndex(0);
    m_page->findChild<QSpinBox*>(zem::core::controlName(playIds::kNetworkPort))->setValue(port);
    button(playIds::kNetworkOpen)->click();
    ASSERT_TRUE(m_page->networkSource().isOpen()) << m_operator->shown.join(" | ").toStdString();
    button(playIds::kFileSource)->click();
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    const std::uint32_t fileBitrate = boardWord(qvapi::kWordOutputFileBitrate);

    // More than the examination's 5 MiB, sent fast (about 25 MB/s): the page's 500 ms tick would
    // find it at once.
    zem::engine::test::DatagramInjector injector(port);
    constexpr std::size_t kDatagram = 7 * kPacket;
    for (std::size_t sent = 0, at = 0; sent < (8u << 20); sent += kDatagram) {
        if (at + kDatagram > m_data.size())
            at = 0;
        ASSERT_TRUE(injector.send(m_data.data() + at, kDatagram));
        at += kDatagram;
        if ((sent / kDatagram) % 20 == 19)
            std::this_thread::sleep_for(1ms);
    }
    QTest::qWait(2000);
    EXPECT_TRUE(m_page->isRunning());
    EXPECT_TRUE(m_page->networkSource().isExamining());
    EXPECT_FALSE(m_page->networkSource().isValid());
    EXPECT_EQ(boardWord(qvapi::kWordOutputFileBitrate), fileBitrate);
    button(playIds::kStop)->click();

    // Examined now: whole packets found, and no clock reference in these packets to measure the
    // bitrate by.
    button(playIds::kNetworkSource)->click();
    ASSERT_TRUE(waitFor([&] { return !m_page->networkSource().isExamining(); }));
    EXPECT_EQ(m_page->networkSource().packetSize(), 188);
    EXPECT_FALSE(m_page->networkSource().isValid());
}

// The tab control as the page sees it: what the page asked of the other tabs, last first.
class TabHostRecord final : public zem::core::TabHost {
public:
    void setOtherTabsEnabled(const zem::core::TabPage&, bool enabled) override { calls.push_back(enabled); }
    std::vector<bool> calls;
};


// A play keeps the operator on the page: the other tabs are disabled while it runs. Leaving the
// page stops the play, frees the other tabs again and leaves the device's output stopped.
TEST_F(PlayRun, OtherTabsWaitWhilePlayingAndLeavingThePageStops)
{
    TabHostRecord host;
    m_page->setTabHost(&host);
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    EXPECT_EQ(host.calls, std::vector<bool>{false});
    ASSERT_TRUE(waitFor([&] { return text(playIds::kLoopCount).toInt() >= 1; }));

    m_page->activate(false);
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_FALSE(m_page->engine().isRunning());
    EXPECT_EQ(host.calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(boardPlayConfig() & (1u << 31), 0u);
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
    m_page->setTabHost(nullptr);
}

// The status timer is what sees a play out: with the page's timers stopped (as while the main
// window programs an FPGA) a play whose data is all handed over stays on; restarted, it ends.
TEST_F(PlayRun, StoppedTimersHoldThePlayUntilRestarted)
{
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    m_page->stopTimers();
    ASSERT_TRUE(waitFor([&] { return !m_page->engine().isRunning(); }));
    QTest::qWait(3 * CTabDlgPlayback::kStatusPeriodMs);
    EXPECT_TRUE(m_page->isRunning());

    m_page->restartTimers();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(withoutNulls(sink()), m_data);
}

// Releasing the slider moves the play position, kept inside the played range.
TEST_F(PlayRun, SliderReleaseSetsThePosition)
{
    auto* slider = m_page->findChild<QAbstractSlider*>(zem::core::controlName(playIds::kSlider));
    slider->setSliderDown(true);
    slider->setValue(500);
    slider->setSliderDown(false);
    EXPECT_EQ(m_page->engine().position(), 500u);
}

// A board with a card slot and no card in it: the parallel outputs switched on check "Comp. Flash"
// with them, and ">" refuses with the card's message.
class PlayRunCardSlot : public PlayRun {
protected:
    std::vector<std::uint16_t> boardTypes() const override { return {70}; }
};

TEST_F(PlayRunCardSlot, PlayRefusedWithoutTheCard)
{
    button(playIds::kParallelLvds)->click();
    ASSERT_TRUE(button(playIds::kCompactFlash)->isChecked());
    button(playIds::kStart)->click();
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_EQ(m_operator->shown, QStringList{QStringLiteral("The Compact Flash Card is not inserted")});
    EXPECT_TRUE(sink().empty());
}

// With "&Sub Range" on, 250..750 of the file plays: exactly those bytes left the device, once.
class PlayRunSubRange : public PlayRun {
protected:
    void writeSettings(zem::core::StationSettings& settings) const override
    {
        const QString play = QStringLiteral("Play");
        settings.writeInt(play, QStringLiteral("SubloopEnable"), 1);
        settings.writeInt(play, QStringLiteral("SubloopStart"), 250);
        settings.writeInt(play, QStringLiteral("SubloopEnd"), 750);
    }
};

TEST_F(PlayRunSubRange, PlaysExactlyTheRange)
{
    ASSERT_TRUE(button(playIds::kSubRange)->isChecked());
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    const std::size_t begin = m_data.size() * 250 / 1000;
    const std::size_t end = m_data.size() * 750 / 1000;
    ASSERT_EQ(begin % kPacket, 0u);
    EXPECT_EQ(withoutNulls(sink()), Bytes(m_data.begin() + static_cast<std::ptrdiff_t>(begin),
                                          m_data.begin() + static_cast<std::ptrdiff_t>(end)));
    EXPECT_EQ(m_page->findChild<QAbstractSlider*>(zem::core::controlName(playIds::kSlider))->value(), 250);
}

// The packet of the file that `packet` is, found by its contents; none when it is not one.
std::optional<std::size_t> packetIndexIn(const Bytes& file, const std::uint8_t* packet)
{
    for (std::size_t i = 0; i + kPacket <= file.size(); i += kPacket)
        if (std::equal(packet, packet + kPacket, file.begin() + static_cast<std::ptrdiff_t>(i)))
            return i / kPacket;
    return std::nullopt;
}

bool isNullPacket(const Bytes& ts, std::size_t at)
{
    return ts[at] == 0x47 && (ts[at + 1] & 0x1F) == 0x1F && ts[at + 2] == 0xFF;
}

// Releasing the slider behind the output while a looped play runs seeks there: the slider stays
// where it was let go instead of springing back to where the output was, the device's play path
// restarts with a pad of null packets before the data from the new position, the output never
// runs dry on the way, and the play goes on from there.
TEST_F(PlayRun, SliderReleasedWhilePlayingSeeks)
{
    // The output is read below as the file's packets with the device's pads between runs of them;
    // re-mux would put null packets between single packets too.
    if (button(playIds::kRemux)->isChecked())
        button(playIds::kRemux)->click();
    button(playIds::kLoop)->click();
    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    auto* slider = m_page->findChild<QAbstractSlider*>(zem::core::controlName(playIds::kSlider));
    // Far enough into a pass that the seek goes backwards, not so far that it looks like a wrap.
    ASSERT_TRUE(waitFor([&] { return slider->value() >= 450 && slider->value() < 700; }));
    const int before = slider->value();
    const std::uint64_t playedBefore = m_page->engine().bytesPlayed();
    constexpr int kTarget = 300;

    slider->setSliderDown(true);
    slider->setValue(kTarget);
    slider->setSliderDown(false);
    EXPECT_EQ(m_page->engine().position(), static_cast<unsigned>(kTarget));
    // The status timer's next look at the engine already counts from the new position.
    ASSERT_TRUE(waitFor([&] { return m_page->engine().bytesPlayed() % m_data.size() < playedBefore % m_data.size(); }));
    EXPECT_GE(slider->value(), kTarget);
    EXPECT_LT(slider->value(), before) << "the slider went back to where the output was";

    // The output runs again from the new position, without an underflow.
    ASSERT_TRUE(waitFor([&] { return slider->value() > kTarget + 20; }));
    EXPECT_EQ(text(playIds::kStatus), QStringLiteral("No errors detected"));
    button(playIds::kStop)->click();
    ASSERT_FALSE(m_page->isRunning());

    // Start pad, passes from the start, then the restart: at least its 12 null packets (the output
    // waits with null packets until the buffers are full again), then the file from the packet
    // after the sector boundary at or before the position, in order.
    const Bytes out = sink();
    ASSERT_EQ(out.size() % kPacket, 0u);
    std::size_t at = 0;
    while (at < out.size() && isNullPacket(out, at))
        at += kPacket;
    std::size_t dataPackets = 0;
    while (at < out.size() && !isNullPacket(out, at)) {
        at += kPacket;
        ++dataPackets;
    }
    ASSERT_GT(dataPackets, 0u);
    std::size_t nulls = 0;
    while (at < out.size() && isNullPacket(out, at)) {
        at += kPacket;
        ++nulls;
    }
    EXPECT_GE(nulls, 12u);
    ASSERT_LT(at, out.size()) << "nothing played after the seek";
    const std::optional<std::size_t> first = packetIndexIn(m_data, out.data() + at);
    ASSERT_TRUE(first.has_value());
    const std::size_t position = m_data.size() * kTarget / 1000;
    const std::size_t sectorAtMost = 4096;
    EXPECT_LE(*first * kPacket, position);
    EXPECT_LT(position - *first * kPacket, sectorAtMost + kPacket);
    const std::size_t compared = std::min(out.size() - at, m_data.size() - *first * kPacket) / kPacket * kPacket;
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(at),
                           out.begin() + static_cast<std::ptrdiff_t>(at + compared),
                           m_data.begin() + static_cast<std::ptrdiff_t>(*first * kPacket)));
}

// A click on the slider's groove moves it by a page, and the play position with it.
TEST_F(PlayRun, SliderPageStepSetsThePosition)
{
    auto* slider = m_page->findChild<QAbstractSlider*>(zem::core::controlName(playIds::kSlider));
    ASSERT_EQ(slider->value(), 0);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_GT(slider->value(), 0);
    ASSERT_TRUE(waitFor([&] { return m_page->engine().position() == static_cast<unsigned>(slider->value()); }));
}

// The board's FPGA follows the kind, each load behind the wait dialog: loaded for transport
// streams when the page is shown (also again after another page loaded its own), and for another
// kind once that is chosen.
TEST_F(PlayRun, FpgaFollowsTheKindBehindTheWaitDialog)
{
    using zem::engine::StreamFileKind;
    const auto upToDate = [](StreamFileKind kind) {
        zem::core::BoardLease lease;
        const auto mode = zem::engine::playFpgaMode(kind, lease->GetDeviceType());
        return mode && lease->IsFPGAUpToDate(*mode);
    };
    const QString wait = QStringLiteral("playFpgaWait");
    // Shown (the fixture's activation).
    EXPECT_EQ(m_operator->dialogs, QStringList{wait});
    EXPECT_TRUE(upToDate(StreamFileKind::Dvb));
    EXPECT_FALSE(upToDate(StreamFileKind::Smpte));

    // This board's control set offers no other kind, so it is chosen as restored settings would.
    button(playIds::kKindSmpte)->setChecked(true);
    EXPECT_EQ(m_operator->dialogs, (QStringList{wait, wait}));
    EXPECT_TRUE(upToDate(StreamFileKind::Smpte));
    button(playIds::kKindDvb)->setChecked(true);
    EXPECT_EQ(m_operator->dialogs, (QStringList{wait, wait, wait}));
    EXPECT_TRUE(upToDate(StreamFileKind::Dvb));

    // Another page loads a configuration of its own while this one is hidden.
    m_page->activate(false);
    {
        zem::core::BoardLease lease;
        ASSERT_TRUE(zem::engine::programPlayFpga(*lease.board(), StreamFileKind::Smpte));
    }
    m_page->activate(true);
    EXPECT_EQ(m_operator->dialogs.size(), 4);
    EXPECT_TRUE(upToDate(StreamFileKind::Dvb));
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
}

// A configuration that cannot be loaded shows in the status line, with the board's reason, until a
// load succeeds.
TEST_F(PlayRun, FpgaThatCannotBeLoadedShowsInTheStatusLine)
{
    std::filesystem::remove_all(m_boards->dataDirectory());
    std::filesystem::create_directories(m_boards->dataDirectory());
    button(playIds::kKindSmpte)->setChecked(true);
    const QString status = text(playIds::kStatus);
    EXPECT_TRUE(status.startsWith(QStringLiteral("FPGA not loaded: "))) << status.toStdString();
    EXPECT_GT(status.size(), QStringLiteral("FPGA not loaded: ").size());
    // The DVB configuration is still on the board: nothing to load, and nothing wrong any more.
    button(playIds::kKindDvb)->setChecked(true);
    EXPECT_EQ(text(playIds::kStatus), QStringLiteral("No errors detected"));
}

// While the page is shown the forwarders are told the stream's format every 800 ms, and a play
// hands them every block it sends to the board, with room in front of each.
TEST_F(PlayRun, ForwardersGetTheFormatAndEveryBlock)
{
    ASSERT_TRUE(waitFor([&] { return m_sender.formats >= 2; }));
    EXPECT_EQ(m_sender.lastBitrate, static_cast<double>(m_page->fileModel().fileBitrateEdit()));
    EXPECT_EQ(m_sender.lastPacketSize, 188);
    EXPECT_EQ(m_sender.bytes, 0u) << "nothing is forwarded before a play";

    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(m_sender.bytes, m_data.size());
    EXPECT_EQ(m_sender.resets, 1);
    EXPECT_EQ(m_sender.shortHeadrooms, 0);
    EXPECT_EQ(m_sender.starts, 0) << "the sender starts with its own page";
}

// A time-stamped recording (192-byte units): the page asks, converts it in place behind its
// dialog, reads it again as a plain stream and plays it; what leaves the device is the packets
// without their stamps, and the recording stays beside it as the backup.
class PlayRunTimeStamped : public PlayRun {
protected:
    Bytes fileOnDisk(const Bytes& packets) const override
    {
        Bytes stamped;
        for (std::size_t i = 0; i + kPacket <= packets.size(); i += kPacket) {
            stamped.insert(stamped.end(), packets.begin() + static_cast<std::ptrdiff_t>(i),
                           packets.begin() + static_cast<std::ptrdiff_t>(i + kPacket));
            const auto stamp = static_cast<std::uint32_t>(i * 10);
            for (int b = 3; b >= 0; --b)
                stamped.push_back(static_cast<std::uint8_t>(stamp >> (8 * b)));
        }
        return stamped;
    }
    bool convertsTimeStamps() const override { return true; }
};

TEST_F(PlayRunTimeStamped, IsConvertedInPlaceAndPlayed)
{
    ASSERT_EQ(m_operator->asked.size(), 1);
    EXPECT_EQ(m_operator->asked.front(), QString::fromLatin1(CTabDlgPlayback::kTimeStampQuestion));
    EXPECT_TRUE(m_operator->dialogs.contains(zem::core::dialogName(231))) << m_operator->dialogs.join(" ").toStdString();
    EXPECT_EQ(m_page->fileModel().packetSize(), 188);
    EXPECT_EQ(readFile(m_path), m_data);
    EXPECT_EQ(readFile(m_path + ".backup"), fileOnDisk(m_data));

    button(playIds::kStart)->click();
    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !m_page->isRunning(); }));
    EXPECT_EQ(withoutNulls(sink()), m_data);
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
}

}  // namespace
