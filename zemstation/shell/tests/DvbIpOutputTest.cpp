// The station's DVB-over-IP output: the "DVB over IP" dialog that the play and record pages open,
// its Start/Stop and port check, and the main window's sender fed by the play page, delivering what
// an emulated board plays to a receiver on loopback.

#include "DatagramCapture.h"
#include "EmulatedPlayBoards.h"
#include "PageFixture.h"
#include "PageOperator.h"

#include "zemstation/network/DlgConfigDvbIp.h"
#include "zemstation/network/DvbIpOutput.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/TabDlgPlayback.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/TabDlgRecord.h"
#include "zemstation/shell/GoodiesSettings.h"
#include "zemstation/shell/StationTabs.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/Ipv4Text.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/FpgaUpdate.h"
#include "streamlens/tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QTimer>
#include <QMessageBox>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using streamlens::test::Bytes;
using zem::network::CDlgConfigDvbIp;
using zem::network::DvbIpOutput;
using zem::pages::test::Operator;
using zem::pages::test::PageTest;

constexpr int kGiveUpMs = 60'000;
constexpr int kAnalyzerPort = 5000;

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kGiveUpMs);
}

template <typename Widget = QAbstractButton>
Widget* dialogControl(const CDlgConfigDvbIp& dialog, int id)
{
    return dialog.findChild<Widget*>(zem::core::controlName(id));
}

// The output as the main window makes it, with the analyzer on kAnalyzerPort.
struct Output {
    explicit Output(int port)
    {
        auto dialogs = std::make_unique<Operator>();
        operatorOf = dialogs.get();
        output = std::make_unique<DvbIpOutput>(DvbIpOutput::Destination{0x7F000001, port, 1},
                                               [](int p) { return p == kAnalyzerPort; }, nullptr, std::move(dialogs));
    }
    Operator* operatorOf = nullptr;
    std::unique_ptr<DvbIpOutput> output;
};

TEST(Ipv4Text, DottedAddressesBothWays)
{
    EXPECT_EQ(zem::core::dottedText(0x7F000001), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(zem::core::dottedText(0xEF0A14FF), QStringLiteral("239.10.20.255"));
    const struct {
        const char* text;
        std::optional<std::uint32_t> address;
    } cases[] = {{"127.0.0.1", 0x7F000001}, {"239.10.20.255", 0xEF0A14FF}, {"256.0.0.1", std::nullopt},
                 {"10.0.0", std::nullopt},  {"999.1.1.1", std::nullopt},   {"1.2.3.4.5", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(zem::core::parseDotted(QString::fromLatin1(c.text)), c.address) << c.text;
}

// Start and Stop follow the button; a port the analyzer uses is refused and the dialog flips back;
// closing the dialog while sending stops the output.
TEST(DvbIpDialog, StartStopPortCheckAndClose)
{
    const zem::engine::test::DatagramCapture receiver;
    Output station(receiver.port());
    DvbIpOutput& output = *station.output;
    output.showDialog();
    CDlgConfigDvbIp* dialog = output.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("DVB over IP"));
    EXPECT_EQ(dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kAddress)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kPort)->text(), QString::number(receiver.port()));
    EXPECT_TRUE(dialogControl(*dialog, CDlgConfigDvbIp::kUdpRtp)->isChecked());
    QAbstractButton* startStop = dialogControl(*dialog, CDlgConfigDvbIp::kStartStop);
    EXPECT_EQ(startStop->text(), QStringLiteral("Start"));

    startStop->click();
    EXPECT_EQ(startStop->text(), QStringLiteral("Stop"));
    for (const int id : {CDlgConfigDvbIp::kUdp, CDlgConfigDvbIp::kUdpRtp, CDlgConfigDvbIp::kAddress, CDlgConfigDvbIp::kPort})
        EXPECT_FALSE(dialog->findChild<QWidget*>(zem::core::controlName(id))->isEnabled()) << id;
    ASSERT_TRUE(waitFor([&] { return output.isSending(); }));
    startStop->click();
    EXPECT_EQ(startStop->text(), QStringLiteral("Start"));
    EXPECT_TRUE(dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kPort)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !output.isSending(); }));

    // UDP to the analyzer's port: refused, the dialog shows "Start" again, nothing is sent.
    dialogControl(*dialog, CDlgConfigDvbIp::kUdp)->click();
    dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kPort)->setText(QString::number(kAnalyzerPort));
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return !station.operatorOf->shown.isEmpty(); }));
    EXPECT_EQ(station.operatorOf->shown, QStringList{QString::fromLatin1(DvbIpOutput::kPortInUseText)});
    EXPECT_EQ(startStop->text(), QStringLiteral("Start"));
    EXPECT_FALSE(dialog->isStarted());
    QTest::qWait(3 * DvbIpOutput::kPollMs);
    EXPECT_FALSE(output.isSending());
    // The destination follows the dialog, for the settings.
    EXPECT_EQ(output.destination().port, kAnalyzerPort);
    EXPECT_EQ(output.destination().protocol, 0);

    dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kPort)->setText(QString::number(receiver.port()));
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return output.isSending(); }));
    dialog->close();
    ASSERT_TRUE(waitFor([&] { return output.dialog() == nullptr; }));
    EXPECT_FALSE(output.isSending());
}

// A multicast destination has its TTL and interface, given by the settings and taken back for
// them; they go to the sender with the destination: an interface that is not there is refused
// with the sender's reason and the dialog shows "Start" again.
TEST(DvbIpDialog, MulticastTtlAndInterfaceReachTheSender)
{
    auto dialogs = std::make_unique<Operator>();
    Operator* operatorOf = dialogs.get();
    DvbIpOutput output(DvbIpOutput::Destination{0xEF0A0A0A, 1234, 1, 7, QStringLiteral("nosuch0")},
                       [](int) { return false; }, nullptr, std::move(dialogs));
    output.showDialog();
    CDlgConfigDvbIp* dialog = output.dialog();
    ASSERT_NE(dialog, nullptr);
    auto* ttl = dialog->findChild<QSpinBox*>(QStringLiteral("dvbIpTtl"));
    auto* interfaceName = dialog->findChild<QLineEdit*>(QStringLiteral("dvbIpInterface"));
    ASSERT_NE(ttl, nullptr);
    ASSERT_NE(interfaceName, nullptr);
    EXPECT_EQ(ttl->value(), 7);
    EXPECT_EQ(interfaceName->text(), QStringLiteral("nosuch0"));
    EXPECT_TRUE(ttl->isEnabled());
    EXPECT_TRUE(interfaceName->isEnabled());

    QAbstractButton* startStop = dialogControl(*dialog, CDlgConfigDvbIp::kStartStop);
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return !operatorOf->shown.isEmpty(); }));
    ASSERT_EQ(operatorOf->shown.size(), 1);
    EXPECT_TRUE(operatorOf->shown[0].startsWith(QStringLiteral("The DVB over IP output cannot be started: ")));
    EXPECT_TRUE(operatorOf->shown[0].contains(QStringLiteral("nosuch0"))) << operatorOf->shown[0].toStdString();
    EXPECT_EQ(startStop->text(), QStringLiteral("Start"));
    EXPECT_FALSE(output.isSending());

    // The interface of the loopback device exists: the output runs; TTL and interface are the
    // destination's, for the settings.
    interfaceName->setText(QStringLiteral("lo"));
    ttl->setValue(3);
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return output.isSending(); }));
    EXPECT_EQ(output.sender().openError(), "");
    EXPECT_EQ(output.destination().ttl, 3);
    EXPECT_EQ(output.destination().interfaceName, QStringLiteral("lo"));
    EXPECT_FALSE(ttl->isEnabled()) << "fixed while started";

    // A unicast destination has neither.
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return !output.isSending(); }));
    dialogControl<QLineEdit>(*dialog, CDlgConfigDvbIp::kAddress)->setText(QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(ttl->isEnabled());
    EXPECT_FALSE(interfaceName->isEnabled());
}

// With "&Time Stamping" the record page refuses with its text; without, it asks for the dialog.
TEST_F(PageTest, RecordPageDvbOverIpRefusedWhileTimeStamping)
{
    auto dialogs = std::make_unique<Operator>();
    Operator* operatorOf = dialogs.get();
    zem::recording::CTabDlgRecord record(zem::recording::CTabDlgRecord::Kind::Dvb, nullptr, std::move(dialogs));
    QSignalSpy requests(&record, &zem::recording::CTabDlgRecord::dvbOverIpRequested);
    auto* button = record.findChild<QAbstractButton*>(zem::core::controlName(zem::recording::ids::kDvbOverIp));
    auto* timeStamping = record.findChild<QCheckBox*>(zem::core::controlName(zem::recording::ids::kTimeStamping));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(timeStamping, nullptr);
    button->setEnabled(true);

    timeStamping->setChecked(true);
    button->click();
    EXPECT_EQ(requests.count(), 0);
    EXPECT_EQ(operatorOf->shown, QStringList{QStringLiteral(
                                     "Streaming to DVB IP is not allowed when Time Stamping is on.\n\rPlease disable timestamping")});

    timeStamping->setChecked(false);
    button->click();
    EXPECT_EQ(requests.count(), 1);
    EXPECT_EQ(operatorOf->shown.size(), 1);
}

// "&Time Stamping" switched on while the output sends (started from the play page, say): the
// output stops, its dialog shows "Start", and the record page says why.
TEST_F(PageTest, TimeStampingSwitchedOnStopsASendingOutput)
{
    const zem::engine::test::DatagramCapture receiver;
    QWidget window;
    zem::shell::GoodiesSettings goodies;
    goodies.dvbIpPort = receiver.port();
    zem::shell::StationTabs tabs(window);
    tabs.createPages(&goodies);
    DvbIpOutput* output = tabs.dvbOverIp();
    ASSERT_NE(output, nullptr);
    output->showDialog();
    QAbstractButton* startStop = dialogControl(*output->dialog(), CDlgConfigDvbIp::kStartStop);
    startStop->click();
    ASSERT_TRUE(waitFor([&] { return output->isSending(); }));

    // The record page tells in a message box of its own: read and closed as the operator would.
    QString shown;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start();
    auto* timeStamping = tabs.recordPage()->findChild<QCheckBox*>(zem::core::controlName(zem::recording::ids::kTimeStamping));
    ASSERT_NE(timeStamping, nullptr);
    timeStamping->setEnabled(true);
    timeStamping->click();
    ASSERT_TRUE(timeStamping->isChecked());
    EXPECT_FALSE(output->isSending());
    EXPECT_EQ(startStop->text(), QStringLiteral("Start"));
    EXPECT_EQ(shown, QString::fromLatin1(zem::recording::CTabDlgRecord::kDvbIpRefusedText));
    // Switched on with nothing sending, nothing is said.
    shown.clear();
    timeStamping->click();
    timeStamping->click();
    EXPECT_TRUE(shown.isEmpty());
    closer.stop();
    tabs.destroyPages();
}

// The main window's tabs: both pages' "DVB over IP" buttons open the one output's dialog, and the
// destination it ends with goes back to the "Goodies" settings when the pages go.
TEST_F(PageTest, BothPagesOpenTheOneOutput)
{
    QWidget window;
    zem::shell::GoodiesSettings goodies;
    goodies.dvbIpPort = 4321;
    goodies.dvbIpProtocol = 0;
    zem::shell::StationTabs tabs(window);
    tabs.createPages(&goodies);
    DvbIpOutput* output = tabs.dvbOverIp();
    ASSERT_NE(output, nullptr);
    for (QWidget* page : {static_cast<QWidget*>(tabs.playbackPage()), static_cast<QWidget*>(tabs.recordPage())}) {
        auto* button = page->findChild<QAbstractButton*>(zem::core::controlName(zem::core::ids::kDvbOverIp));
        ASSERT_NE(button, nullptr);
        button->setEnabled(true);
        button->click();
        ASSERT_NE(output->dialog(), nullptr);
        EXPECT_TRUE(output->dialog()->isVisible());
        EXPECT_EQ(dialogControl<QLineEdit>(*output->dialog(), CDlgConfigDvbIp::kPort)->text(), QStringLiteral("4321"));
        EXPECT_TRUE(dialogControl(*output->dialog(), CDlgConfigDvbIp::kUdp)->isChecked());
        output->dialog()->hide();
    }
    dialogControl<QLineEdit>(*output->dialog(), CDlgConfigDvbIp::kPort)->setText(QStringLiteral("6000"));
    dialogControl(*output->dialog(), CDlgConfigDvbIp::kStartStop)->click();
    ASSERT_TRUE(waitFor([&] { return output->destination().port == 6000; }));
    tabs.destroyPages();
    EXPECT_EQ(tabs.dvbOverIp(), nullptr);
    EXPECT_EQ(goodies.dvbIpPort, 6000);
    EXPECT_EQ(goodies.dvbIpProtocol, 0);
}

// The play page plays a real stream, looped, through an emulated board; the dialog's sender paces
// what the page hands it to a receiver on loopback: seven packets a datagram behind an RTP header,
// the stream byte for byte from its first packet.
TEST(DvbIpFromThePlayPage, DeliversThePlayedStreamByteForByte)
{
    QFile::remove(zem::core::StationSettings().fileName());
    const std::string input = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    ASSERT_TRUE(streamlens::test::fileExists(input)) << input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    const Bytes stream = streamlens::test::readFile(input);
    qvapi::FpgaTiming fast;
    fast.settle = 0ms;
    fast.dvbModeExtra = 0ms;
    fast.strobe = 0ms;
    qvapi::FpgaUpdate::setTiming(fast);
    zem::engine::test::EmulatedPlayBoards boards;
    std::string error;
    ASSERT_TRUE(boards.start(error, true)) << error;
    CQvDeviceList devices;
    CQvBoardManager::Instance()->GetDeviceList(devices);
    _SBoardOpenParams params{nullptr, -1};
    for (BOOL more = devices.GetFirstBoard(&params); more; more = devices.GetNextBoard(&params))
        if (params.path != nullptr)
            break;
    ASSERT_NE(params.path, nullptr);
    zem::core::SetCurrentBoard(&params);

    zem::engine::test::DatagramCapture receiver;
    Output station(receiver.port());
    DvbIpOutput& output = *station.output;
    {
        auto dialogs = std::make_unique<Operator>();
        Operator* operatorOf = dialogs.get();
        operatorOf->fileToChoose = QString::fromStdString(input);
        zem::playback::CTabDlgPlayback page(nullptr, std::move(dialogs),
                                            zem::engine::Forwarders{nullptr, nullptr, &output.forwarder()});
        QObject::connect(&page, &zem::playback::CTabDlgPlayback::dvbOverIpRequested, &output, &DvbIpOutput::showDialog);
        // The sender's status bits as the main window hands them to the page, set by the test.
        int senderStatus = 0;
        page.setNetworkStatus([&senderStatus] { return senderStatus; });
        page.activate(true);
        auto button = [&](int id) { return page.findChild<QAbstractButton*>(zem::core::controlName(id)); };
        button(zem::playback::ids::kOpen)->click();
        ASSERT_TRUE(page.fileModel().isValid());
        if (!button(zem::playback::ids::kSerial)->isChecked())
            button(zem::playback::ids::kSerial)->click();
        if (!button(zem::playback::ids::kLoop)->isChecked())
            button(zem::playback::ids::kLoop)->click();

        ASSERT_TRUE(button(zem::playback::ids::kDvbOverIp)->isEnabled());
        button(zem::playback::ids::kDvbOverIp)->click();
        ASSERT_NE(output.dialog(), nullptr);
        dialogControl(*output.dialog(), CDlgConfigDvbIp::kStartStop)->click();
        ASSERT_TRUE(waitFor([&] { return output.isSending(); }));

        button(zem::playback::ids::kStart)->click();
        ASSERT_TRUE(page.isRunning()) << operatorOf->shown.join(" | ").toStdString();
        // The sender paces at the file's bitrate once its ring is half full; some three seconds.
        constexpr std::size_t kDatagrams = 1500;
        std::size_t got = 0;
        ASSERT_TRUE(waitFor([&] {
            got = receiver.collect(kDatagrams, 50ms, 100ms).size();
            return got >= kDatagrams;
        })) << got << " datagrams";

        // The sender's state shows after the board's errors, first match.
        auto* status = page.findChild<QLabel*>(zem::core::controlName(zem::playback::ids::kStatus));
        const struct {
            int bits;
            const char* text;
        } states[] = {{2, "Network FIFO Underflow"}, {3, "Network FIFO Underflow"}, {1, "Network busy"},
                      {5, "Network busy"},           {4, "Network timer"},          {0, "No errors detected"}};
        for (const auto& state : states) {
            senderStatus = state.bits;
            EXPECT_TRUE(waitFor([&] { return status->text() == QString::fromLatin1(state.text); }))
                << state.bits << ": " << status->text().toStdString();
        }
        button(zem::playback::ids::kStop)->click();
        EXPECT_TRUE(operatorOf->shown.isEmpty()) << operatorOf->shown.join(" | ").toStdString();
    }

    Bytes received;
    const auto& datagrams = receiver.datagrams();
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const auto& d = datagrams[i];
        ASSERT_EQ(d.size(), 12u + 7 * 188) << "datagram " << i;
        ASSERT_EQ(d[0], 0x80) << i;
        ASSERT_EQ(d[1], 0xA1) << i;
        if (i > 0) {
            const auto sequence = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
            const auto previous = static_cast<std::uint16_t>((datagrams[i - 1][2] << 8) | datagrams[i - 1][3]);
            ASSERT_EQ(static_cast<std::uint16_t>(previous + 1), sequence) << i;
        }
        received.insert(received.end(), d.begin() + 12, d.end());
    }
    ASSERT_GE(received.size(), 1500u * 1316u);
    ASSERT_LE(received.size(), stream.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), stream.begin()));

    zem::core::releaseCurrentBoard();
    qvapi::FpgaUpdate::setTiming(qvapi::FpgaTiming{});
    QFile::remove(zem::core::StationSettings().fileName());
}

}  // namespace
