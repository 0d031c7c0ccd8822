// The "Play" page with the "Network" source on an emulated board that plays in real time: a sender
// on loopback paces a real stream, the page's network "Open" listens, its examination (timer 64)
// finds the stream, ">" plays it with the rate control in bounds, "[]" and "Close" end it.

#include "PageFixture.h"
#include "EmulatedPlayBoards.h"
#include "PacedStreamSender.h"
#include "PageOperator.h"

#include "engine/NetworkSourceModel.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "DatagramCapture.h"
#include "engine/PlayRegisters.h"
#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/Registers.h"
#include "streamlens/tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

namespace playIds = zem::playback::ids;

using namespace std::chrono_literals;
using streamlens::test::Bytes;
using zem::pages::test::Operator;
using zem::playback::CTabDlgPlayback;

constexpr std::uint32_t kBitrate = 5'000'000;
// Bounds for a test on a loaded machine; no test waits for them when all goes well.
constexpr int kGiveUpMs = 90'000;

class NetworkPlayRun : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(zem::core::StationSettings().fileName());
        const std::string input = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
        ASSERT_TRUE(streamlens::test::fileExists(input)) << input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
        m_stream = streamlens::test::readFile(input);
        qvapi::FpgaTiming fast;
        fast.settle = 0ms;
        fast.dvbModeExtra = 0ms;
        fast.strobe = 0ms;
        qvapi::FpgaUpdate::setTiming(fast);
        std::string error;
        m_boards = std::make_unique<zem::engine::test::EmulatedPlayBoards>();
        ASSERT_TRUE(m_boards->start(error)) << error;
        // The board follows the wall clock, and the test knows how much time passed on it.
        m_clock = std::make_unique<zem::engine::test::CountedDeviceClock>(m_boards->device(0));
        ASSERT_TRUE(zem::pages::test::makeFirstBoardCurrent(m_devices));

        auto dialogs = std::make_unique<Operator>();
        m_operator = dialogs.get();
        m_page = std::make_unique<CTabDlgPlayback>(nullptr, std::move(dialogs));
        m_page->activate(true);
        if (!button(playIds::kSerial)->isChecked())
            button(playIds::kSerial)->click();
    }
    void TearDown() override
    {
        m_page.reset();
        m_sender.reset();
        m_clock.reset();
        zem::core::releaseCurrentBoard();
        EXPECT_EQ(CQvBoardManager::Instance()->boardCount(), 0u);
        m_boards.reset();
        qvapi::FpgaUpdate::setTiming(qvapi::FpgaTiming{});
        QFile::remove(zem::core::StationSettings().fileName());
    }

    template <typename Widget = QAbstractButton>
    Widget* control(int id) const
    {
        return m_page->findChild<Widget*>(zem::core::controlName(id));
    }
    QAbstractButton* button(int id) const { return control(id); }
    bool waitFor(const std::function<bool()>& condition) const { return QTest::qWaitFor(condition, kGiveUpMs); }

    // The file information tree as lines, children indented.
    QStringList informationLines() const
    {
        auto* tree = m_page->findChild<QTreeWidget*>(QStringLiteral("fileInformationTree"));
        QStringList lines;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = tree->topLevelItem(i);
            lines << root->text(0);
            for (int c = 0; c < root->childCount(); ++c)
                lines << QStringLiteral("  ") + root->child(c)->text(0);
        }
        return lines;
    }

    // Words 1 and 3 as the board holds them.
    std::pair<std::uint32_t, std::uint32_t> playWords() const
    {
        zem::core::BoardLease lease;
        if (!lease.valid())
            return {0, 0};
        lease->GetRegisters();
        CQvRegisters registers(lease.board());
        const QVREGISTRY& record = registers.registry();
        return {record.words[qvapi::kWordPlayConfig], record.words[qvapi::kWordOutputBitrate]};
    }

    Bytes m_stream;
    std::unique_ptr<zem::engine::test::EmulatedPlayBoards> m_boards;
    std::unique_ptr<zem::engine::test::CountedDeviceClock> m_clock;
    CQvDeviceList m_devices;
    Operator* m_operator = nullptr;
    std::unique_ptr<CTabDlgPlayback> m_page;
    std::unique_ptr<zem::engine::test::PacedStreamSender> m_sender;
};

TEST_F(NetworkPlayRun, ExaminesPlaysAndClosesTheNetworkInput)
{
    const int port = zem::engine::test::freeUdpPort();
    button(playIds::kNetworkSource)->click();
    // The network source has its own "Open"; protocol and port are chosen while it is closed.
    EXPECT_FALSE(button(playIds::kOpen)->isEnabled());
    ASSERT_TRUE(button(playIds::kNetworkOpen)->isEnabled());
    ASSERT_TRUE(control<QComboBox>(playIds::kNetworkProtocol)->isEnabled());
    ASSERT_TRUE(control<QSpinBox>(playIds::kNetworkPort)->isEnabled());
    control<QComboBox>(playIds::kNetworkProtocol)->setCurrentIndex(1);
    control<QSpinBox>(playIds::kNetworkPort)->setValue(port);
    EXPECT_FALSE(button(playIds::kStart)->isEnabled()) << "nothing found to play yet";

    button(playIds::kNetworkOpen)->click();
    EXPECT_EQ(button(playIds::kNetworkOpen)->text(), QStringLiteral("Close"));
    EXPECT_FALSE(control<QComboBox>(playIds::kNetworkProtocol)->isEnabled());
    EXPECT_FALSE(control<QSpinBox>(playIds::kNetworkPort)->isEnabled());
    const QString root = QStringLiteral("RTP - port %1").arg(port);
    EXPECT_EQ(informationLines(), (QStringList{root, QStringLiteral("  No valid stream detected")}));

    m_sender = std::make_unique<zem::engine::test::PacedStreamSender>(m_stream, port, true, static_cast<int>(kBitrate));
    ASSERT_TRUE(m_sender->isSending());
    // More than 5 MiB at 5 Mbit/s: some nine seconds.
    ASSERT_TRUE(waitFor([&] { return m_page->networkSource().isValid(); })) << informationLines().join(" | ").toStdString();
    const QStringList lines = informationLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], root);
    EXPECT_EQ(lines[1], QStringLiteral("  Packet size: 188"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("  Bit rate: "))) << lines[2].toStdString();
    const unsigned fileBitrate = control<QLineEdit>(playIds::kFileBitrate)->text().toUInt();
    EXPECT_NEAR(fileBitrate, kBitrate, kBitrate / 1000);
    EXPECT_TRUE(button(playIds::kPacketSize188)->isEnabled());
    ASSERT_TRUE(button(playIds::kStart)->isEnabled());

    button(playIds::kStart)->click();

    ASSERT_TRUE(m_page->isRunning()) << m_operator->shown.join(" | ").toStdString();
    EXPECT_FALSE(button(playIds::kNetworkOpen)->isEnabled()) << "not while playing";
    // The output starts once the board's buffers are half full.
    ASSERT_TRUE(waitFor([&] { return (playWords().first & zem::engine::playconfig::kOutputRunning) != 0; }));
    // Three seconds of the board's own time: what its output took from the FIFO, at the stream's
    // rate within 1 %, and no error shown.
    const auto first = m_clock->reading();
    ASSERT_TRUE(waitFor([&] { return m_clock->reading().deviceTime > first.deviceTime + 3s; }));
    const auto last = m_clock->reading();
    const double seconds = std::chrono::duration<double>(last.deviceTime - first.deviceTime).count();
    const auto drained = static_cast<double>(last.bytesDrained - first.bytesDrained);
    EXPECT_GE(drained + 1, 0.99 * fileBitrate / 8 * seconds);
    EXPECT_LE(drained - 1, 1.01 * fileBitrate / 8 * seconds);
    EXPECT_EQ(control<QLabel>(playIds::kStatus)->text(), QStringLiteral("No errors detected"));

    button(playIds::kStop)->click();
    EXPECT_FALSE(m_page->isRunning());
    EXPECT_TRUE(m_operator->shown.isEmpty()) << m_operator->shown.join(" | ").toStdString();
    EXPECT_TRUE(button(playIds::kNetworkOpen)->isEnabled());

    button(playIds::kNetworkOpen)->click();
    EXPECT_EQ(button(playIds::kNetworkOpen)->text(), QStringLiteral("Open"));
    EXPECT_FALSE(m_page->networkSource().isOpen());
    EXPECT_TRUE(control<QSpinBox>(playIds::kNetworkPort)->isEnabled());
    EXPECT_FALSE(button(playIds::kStart)->isEnabled());
    EXPECT_EQ(informationLines(), (QStringList{root, QStringLiteral("  No valid stream detected")}));

    // Back to the file source: the file's "Open" again, the network's controls off.
    button(playIds::kFileSource)->click();
    EXPECT_FALSE(button(playIds::kNetworkOpen)->isEnabled());
    EXPECT_FALSE(control<QSpinBox>(playIds::kNetworkPort)->isEnabled());
}

// A port another socket holds cannot be listened on: the page says so and stays closed.
TEST_F(NetworkPlayRun, PortInUseIsRefusedWithItsText)
{
    const zem::engine::test::DatagramCapture holder;
    button(playIds::kNetworkSource)->click();
    control<QSpinBox>(playIds::kNetworkPort)->setValue(holder.port());
    button(playIds::kNetworkOpen)->click();
    EXPECT_EQ(button(playIds::kNetworkOpen)->text(), QStringLiteral("Open"));
    EXPECT_FALSE(m_page->networkSource().isOpen());
    ASSERT_EQ(m_operator->shown.size(), 1);
    EXPECT_TRUE(m_operator->shown[0].startsWith(
        QString::fromLatin1(zem::engine::CPlayEngine::startMessage(zem::engine::PlayStartResult::NetworkNotOpened))));
}

}  // namespace
