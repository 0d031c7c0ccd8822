// The "Play" page in the station on an emulated board: what depends on the board's own answers.

#include "PageFixture.h"
#include "StationFixture.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zem::shell::test {
namespace {

using zem::pages::test::itemCount;

namespace playIds = zem::playback::ids;

using PlayStation = StationFixture;

// A board with a card slot and no card in it (the emulator's default status word) refuses the
// compact flash output with the page's message; the parallel outputs stay off.
TEST_F(PlayStation, CompactFlashRefusedWithoutACard)
{
    startDriver("70", 1);
    startStation();
    auto* play = m_window->tabs().playbackPage();
    ASSERT_NE(play, nullptr);
    auto* card = play->findChild<QAbstractButton*>(core::controlName(playIds::kCompactFlash));
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(card->isHidden()) << "the type-70 board shows its card slot";
    ASSERT_TRUE(card->isEnabled());

    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The page's box; one of the window's that opens meanwhile is the fixture's to close.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->objectName() != QStringLiteral("stationMessage")) {
            shown = box->text();
            box->accept();
        }
    });
    poll.start(10);
    card->click();
    poll.stop();

    EXPECT_EQ(shown, QStringLiteral("The Compact Flash Card is not inserted"));
    EXPECT_FALSE(card->isChecked());
    EXPECT_FALSE(play->findChild<QAbstractButton*>(core::controlName(playIds::kParallelLvds))->isChecked());
    core::BoardLease lease;
    ASSERT_TRUE(lease.valid());
    CQvRegisters registers(lease.board());
    EXPECT_EQ(registers.registry().words[qvapi::kWordPlayConfig] & (1u << 3), 0u);
}

// The station on an emulated board served by qvusbd, in the middle of a looped play of a real
// stream with restamping: the page plays, its file, program and PID trees are filled, the
// buffers are drawn and the status shows no error. With ZEM_PLAY_SCREENSHOT set to a file name
// the window is saved there as it stands (scripts/play-screenshot.sh makes the README's picture
// so); otherwise into the test's own directory.
TEST_F(PlayStation, MiddleOfAPlayFillsTheTrees)
{
    const std::string stream = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    ASSERT_TRUE(std::filesystem::exists(stream)) << stream << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    {
        // The emulated FPGA takes any configuration image.
        std::ofstream image(m_dataDirectory + "/QVKBUSB_DVB_PLAY.qvxcfg", std::ios::binary);
        image << std::string(4096, '\x5A');
    }
    QFile::remove(core::StationSettings().fileName());
    {
        core::StationSettings settings;
        const QString play = QStringLiteral("Play");
        settings.writeString(play, QStringLiteral("File"), QString::fromStdString(stream));
        settings.writeInt(play, QStringLiteral("PlayInvalidFile"), 0);
        settings.writeInt(play, QStringLiteral("FileLoopEnable"), 1);
        settings.writeInt(play, QStringLiteral("AdaptionsPcrRestamp"), 1);
        settings.writeInt(play, QStringLiteral("AdaptionsContRestamp"), 1);
    }
    startDriver("31", 1);
    startStation();
    m_window->resize(1180, 860);
    auto* play = m_window->tabs().playbackPage();
    ASSERT_NE(play, nullptr);
    const auto control = [&](int id) { return play->findChild<QAbstractButton*>(core::controlName(id)); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->fileModel().isValid(); }, 60'000));
    if (!control(playIds::kSerial)->isChecked())
        control(playIds::kSerial)->click();
    // The output at the file's bitrate, which the PCRs are restamped for.
    if (control(playIds::kRemux)->isChecked())
        control(playIds::kRemux)->click();
    ASSERT_TRUE(control(playIds::kLoop)->isChecked());
    control(playIds::kStart)->click();
    ASSERT_TRUE(play->isRunning());

    auto* pids = play->findChild<QTreeWidget*>(QStringLiteral("pidInformationTree"));
    auto* files = play->findChild<QTreeWidget*>(QStringLiteral("fileInformationTree"));
    ASSERT_NE(pids, nullptr);
    ASSERT_NE(files, nullptr);
    const auto label = [&](int id) { return play->findChild<QLabel*>(core::controlName(id))->text(); };
    // A few seconds into the play: the trees drawn from the stream being played, the time running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label(playIds::kPlayTime) >= QStringLiteral("0:00:03"); }, 60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return itemCount(*pids) > 4; }, 60'000));
    EXPECT_TRUE(play->isRunning());
    EXPECT_GT(itemCount(*files), 5);
    EXPECT_EQ(label(playIds::kStatus), QStringLiteral("No errors detected"));

    const char* wanted = std::getenv("ZEM_PLAY_SCREENSHOT");
    const auto forgetSettings = [] { QFile::remove(core::StationSettings().fileName()); };
    const QString path = wanted && *wanted ? QString::fromLocal8Bit(wanted)
                                           : QString::fromStdString(m_dataDirectory + "/play.png");
    const QPixmap picture = m_window->grab();
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path, "PNG"));
    EXPECT_EQ(QImage(path).size(), m_window->size());
    // The tests after this one start from the defaults.
    closeStation();
    forgetSettings();
}

} // namespace
} // namespace zem::shell::test
