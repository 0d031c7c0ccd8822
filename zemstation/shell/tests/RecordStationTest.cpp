// The "Record" page in the station on an emulated board served by qvusbd, whose input carries a
// real stream.

#include "PageFixture.h"
#include "StationFixture.h"

#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "streamlens/tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zem::shell::test {
namespace {

using zem::pages::test::itemCount;

namespace recordIds = zem::recording::ids;

using RecordStation = StationFixture;

// The station in the middle of a recording: the page records the board's input into a file, its
// program and PID trees are filled from the input, the lamps, bitrate and buffers are drawn and the
// status shows no error. With ZEM_RECORD_SCREENSHOT set to a file name the window is saved there as
// it stands (scripts/record-screenshot.sh makes the README's picture so); otherwise into the test's
// own directory. Stopped, the file holds whole packets.
TEST_F(RecordStation, MiddleOfARecordingFillsTheTrees)
{
    const std::string stream = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    ASSERT_TRUE(std::filesystem::exists(stream)) << stream << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    {
        // The emulated FPGA takes any configuration image.
        std::ofstream image(m_dataDirectory + "/QVKBUSB_DVB_REC.qvxcfg", std::ios::binary);
        image << std::string(4096, '\x5A');
    }
    const std::string recording = m_dataDirectory + "/capture.ts";
    QFile::remove(core::StationSettings().fileName());
    {
        core::StationSettings settings;
        const QString record = QStringLiteral("Record");
        settings.writeString(record, QStringLiteral("File"), QString::fromStdString(recording));
        settings.writeInt(record, QStringLiteral("RecType"), 0);
        settings.writeInt(record, QStringLiteral("RecSize"), 600);
    }
    startDriver("31", 1, {"--record-source", stream, "--input-bitrate", "5000000"});
    startStation();
    m_window->resize(1180, 860);
    auto* page = m_window->tabs().recordPage();
    ASSERT_NE(page, nullptr);
    auto* tabs = m_window->findChild<QTabWidget*>(core::controlName(StationTabs::kTabControlId));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(page);
    ASSERT_TRUE(page->isVisible());

    const auto control = [&](int id) { return page->findChild<QAbstractButton*>(core::controlName(id)); };
    const auto label = [&](int id) { return page->findChild<QLabel*>(core::controlName(id))->text(); };
    ASSERT_TRUE(control(recordIds::kStart)->isEnabled());
    control(recordIds::kStart)->click();
    ASSERT_TRUE(page->isRunning());

    auto* pids = page->findChild<QTreeWidget*>(QStringLiteral("pidInformationTree"));
    auto* programs = page->findChild<QTreeWidget*>(QStringLiteral("programInformationTree"));
    ASSERT_NE(pids, nullptr);
    ASSERT_NE(programs, nullptr);
    // A few seconds into the recording: the trees drawn from the input, time and size running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return label(recordIds::kRecordedTime) >= QStringLiteral("0:00:03"); }, 60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return itemCount(*pids) > 4; }, 60'000));
    EXPECT_GT(itemCount(*programs), 2);
    EXPECT_TRUE(page->isRunning());
    EXPECT_EQ(label(recordIds::kStatus), QStringLiteral("No errors detected"));
    EXPECT_EQ(label(recordIds::kPacketSize), QStringLiteral("188"));
    EXPECT_NE(label(recordIds::kRecordedSize), QStringLiteral("0 MB"));

    const char* wanted = std::getenv("ZEM_RECORD_SCREENSHOT");
    const QString path = wanted && *wanted ? QString::fromLocal8Bit(wanted)
                                           : QString::fromStdString(m_dataDirectory + "/record.png");
    const QPixmap picture = m_window->grab();
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path, "PNG"));
    EXPECT_EQ(QImage(path).size(), m_window->size());

    control(recordIds::kStop)->click();
    EXPECT_FALSE(page->isRunning());
    const auto file = streamlens::test::readFile(recording);
    EXPECT_GT(file.size(), 1'000'000u);
    EXPECT_EQ(file.size() % 188, 0u);
    // The tests after this one start from the defaults.
    closeStation();
    QFile::remove(core::StationSettings().fileName());
}

} // namespace
} // namespace zem::shell::test
