/*
 * The playback page lays out the source, output, kind, packet size, adaptation and bitrate groups,
 * the transport row and the tools above the analysis trees. It keeps the stored settings, the
 * board's play register words and the FPGA configuration in step with the chosen stream kind.
 * Activation reads the board state, loads the FPGA for that kind, examines the source and starts
 * two timers. statusTick polls the CPlayEngine, revalidates the bitrates and ends a play once the
 * engine is idle, while displayTick refreshes the decoder's display. play checks its
 * preconditions, configures the engine from the adaptations and the slider, and then starts.
 * m_playOn drives mode(), which picks the column of the control set.
 */
#include "zemstation/playback/TabDlgPlayback.h"

#include "engine/DiagnosticTrace.h"
#include "engine/DriverFifos.h"
#include "engine/DvbIpSendThread.h"
#include "engine/FileInformationTree.h"
#include "engine/FilePassLoop.h"
#include "engine/PlayConfigWord.h"
#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"
#include "zemstation/playback/ConvertTimeStampFileDlg.h"
#include "zemstation/playback/PlayAdaptationGroup.h"
#include "zemstation/playback/PlayBitrateGroup.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/FpgaLoader.h"
#include "zemstation/playback/PlayOutputGroup.h"
#include "zemstation/playback/PlayPacketSizeGroup.h"
#include "zemstation/playback/PlaySourceGroup.h"
#include "zemstation/core/BoardRegisters.h"
#include "zemstation/playback/SelectionSlider.h"
#include "zemstation/core/AnalysisTrees.h"
#include "zemstation/core/BufferScope.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/StreamFileDialog.h"

#include "qvapi/Board.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zem::playback {

using engine::CPlayEngine;
using engine::FileInformationTree;
using engine::PlayEnd;
using engine::PlayStartResult;
using engine::PlayState;
using engine::PlayStatus;
using engine::StreamFileKind;
using engine::TimeStampFileConverter;
using core::label;
using core::numbered;
using core::radio;

namespace playconfig = engine::playconfig;

namespace {

// The slider runs over 0..kPermille. The sub range ends from the adaptations are clamped against
// its value and handed to the engine in the same units.
constexpr int kPermille = 1000;
// How long the FIFO reset strobe is held before a play.
constexpr std::chrono::milliseconds kFifoResetHold{100};

// The sender's state after the board's errors: underflow first, then busy, then timer.
const char* networkStatusText(int status)
{
    // Status is a bit mask. When both underflow and busy are set, only the underflow text is
    // shown. A status with neither bit falls through to the timer text, and the caller passes only
    // a nonzero status.
    if ((status & engine::CDvbIpSendThread::kStatusUnderflow) != 0)
        return "Network FIFO Underflow";
    if ((status & engine::CDvbIpSendThread::kStatusBusy) != 0)
        return "Network busy";
    return "Network timer";
}

// Negative input shows as 0:00:00, and hours are not wrapped. For example, 3,725,000 ms gives 3725
// s, which is 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05".
QString hoursMinutesSeconds(std::int64_t milliseconds)
{
    const std::int64_t seconds = std::max<std::int64_t>(milliseconds, 0) / 1000;
    return QString::asprintf("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                             static_cast<int>(seconds % 60));
}

// The controls' pane: scrolls when the window is made smaller than the controls need, and asks
// for all of their size otherwise.
class ControlsArea final : public QScrollArea {
public:
    // The frame width is counted on both sides of each dimension. Without a widget the base
    // class's hint is used.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};

// The reason is the strerror text of the converter's errno-style code. When the original could not
// be put back, the message names the backup path derived from the same file path.
QString conversionFailureText(const TimeStampFileConverter& converter, const QString& path)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(converter.errorCode()));
    if (!converter.originalRestored())
        return QStringLiteral("The file was not converted: %1.\nThe original file is kept as %2.")
            .arg(reason, QString::fromStdString(TimeStampFileConverter::backupPathOf(path.toStdString())));
    return QStringLiteral("The file was not converted: %1.\nThe original file is unchanged.").arg(reason);
}

}  // namespace

// A null dialogs argument gets a fresh PageDialogs. The engine is given the same forwarders the
// page keeps for tellForwardersTheFormat.
CTabDlgPlayback::CTabDlgPlayback(QWidget* parent, std::unique_ptr<core::PageDialogs> dialogs,
                                 engine::Forwarders forwarders)
    : core::TabPage(parent),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<core::PageDialogs>()),
      m_forwarders(forwarders),
      m_engine(std::make_unique<CPlayEngine>(forwarders))
{
    setObjectName(core::dialogName(kDialogId));
    core::StationSettings store;
    m_settings = PlaySettings::read(store);
    // A file that brought the station down while it was examined or played is not opened again.
    if (m_settings.playInvalidFile != 0)
        m_settings.file.clear();

    // The trees are made before buildControls, which hands m_trees->decoder() to the adaptation
    // and source groups.
    m_trees = new core::AnalysisTrees;
    m_fileTree = &m_trees->addTree(QStringLiteral("File Information"), QStringLiteral("fileInformationTree"));
    m_fileView = std::make_unique<core::TreeWidgetView>(*m_fileTree);

    // Extra height goes to the trees, because the controls pane has stretch 0. Neither pane can be
    // collapsed to nothing.
    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->setObjectName(QStringLiteral("playSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(buildControls());
    m_splitter->addWidget(m_trees);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);

    auto* page = new QVBoxLayout(this);
    page->addWidget(m_splitter);

    // These need the groups from buildControls. showSettings fills them, and applyAdaptations then
    // applies what they show.
    showSettings();
    applyAdaptations();
    enableTreesForKind();

    // idToggled also fires for the button that gets unchecked, so only the checked one calls
    // setKind. The ids are StreamFileKind values, as buildKindGroup adds them.
    connect(m_kindButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setKind(static_cast<StreamFileKind>(id));
    });
    connect(m_source, &PlaySourceGroup::sourceChanged, this, &CTabDlgPlayback::sourceChanged);
    connect(m_source, &PlaySourceGroup::fileOpenRequested, this, &CTabDlgPlayback::openFile);
    connect(m_source, &PlaySourceGroup::networkInputChanged, this, &CTabDlgPlayback::networkInputChanged);
    connect(m_source, &PlaySourceGroup::networkExamined, this, &CTabDlgPlayback::networkExamined);
    connect(m_outputs, &PlayOutputGroup::parallelOutputsChanged, m_bitrates, &PlayBitrateGroup::setParallelLvds);
    // A new packet size can change which bitrates are acceptable, so the bitrates are validated
    // again.
    connect(m_packetSizes, &PlayPacketSizeGroup::choiceChanged, m_bitrates, [this] { m_bitrates->validate(); });
    connect(m_play, &QPushButton::clicked, this, &CTabDlgPlayback::play);
    connect(m_pause, &QPushButton::clicked, this, &CTabDlgPlayback::togglePause);
    connect(m_stop, &QPushButton::clicked, this, &CTabDlgPlayback::stop);
    // A play that is on follows the loop button at its next range end.
    connect(m_loop, &QPushButton::toggled, this, [this](bool on) { m_engine->setLoop(on); });
    // Released after a drag, the handle seeks to where it was let go.
    connect(m_slider, &QSlider::sliderReleased, this, &CTabDlgPlayback::seek);
    // Queued: the slider takes the new value only after it has announced the action.
    connect(m_slider, &QSlider::actionTriggered, this, &CTabDlgPlayback::sliderStepped, Qt::QueuedConnection);
    // The adaptation boxes change the decoder through the engine, which knows whether a play
    // thread owns it and where that play stands.
    m_engine->setDecoder(&m_trees->decoder());
    m_adaptations->setDecoderChanges(
        [this](const PlayAdaptationGroup::DecoderChange& change) { m_engine->changeDecoder(change); });

    // The timers are only configured here. They run while the page is active, from activate and
    // restartTimers.
    m_statusTimer.setInterval(kStatusPeriodMs);
    m_displayTimer.setInterval(kDisplayPeriodMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &CTabDlgPlayback::statusTick);
    connect(&m_displayTimer, &QTimer::timeout, this, &CTabDlgPlayback::displayTick);
    // updateButtons runs after the actions are disabled so that the transport buttons get their
    // own states.
    m_actions.disable();
    updateButtons();
}

// A play is stopped before the settings are taken. playInvalidFile goes back to 0 only here, so a
// normal close clears the mark that play and examine set.
CTabDlgPlayback::~CTabDlgPlayback()
{
    stop();
    takeSettings();
    m_settings.playInvalidFile = 0;
    core::StationSettings store;
    m_settings.write(store);
}

// The slider is created in buildTransportRow, and PlayAdaptationGroup takes *m_slider, so the
// transport row must be built before the adaptations.
QWidget* CTabDlgPlayback::buildControls()
{
    m_outputs = new PlayOutputGroup(*m_dialogs);
    m_packetSizes = new PlayPacketSizeGroup;
    m_bitrates = new PlayBitrateGroup(m_file, *m_dialogs);
    QWidget* transport = buildTransportRow();
    m_adaptations = new PlayAdaptationGroup(m_trees->decoder(), *m_slider, *m_dialogs);

    // Each group as high as its contents, side by side; what is left over stays empty at the right.
    auto* groups = new QHBoxLayout;
    // Left to right: outputs, kind, packet sizes, adaptations and bitrates.
    const std::initializer_list<QGroupBox*> row = {m_outputs, buildKindGroup(), m_packetSizes, m_adaptations, m_bitrates};
    for (QGroupBox* group : row)
        groups->addWidget(group, 0, Qt::AlignTop);
    groups->addStretch(1);

    m_status = label(ids::kStatus, QStringLiteral("No errors detected"));
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    statusRow->addWidget(buildToolRow());

    auto* controls = new QWidget;
    auto* layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    m_source = new PlaySourceGroup(m_trees->decoder(), *m_dialogs);
    layout->addWidget(m_source);
    layout->addLayout(groups);
    layout->addWidget(transport);
    layout->addLayout(statusRow);
    layout->addStretch(1);

    // With widgetResizable the controls fill the area when it is larger than their size hint.
    auto* area = new ControlsArea;
    area->setObjectName(QStringLiteral("playControls"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(controls);
    return area;
}

QGroupBox* CTabDlgPlayback::buildKindGroup()
{
    // Each button's id is its kind's enum value. That lets idToggled cast it back and lets m_kind
    // pick its button, so m_kind must be one of these four kinds.
    m_kindButtons = new QButtonGroup(this);
    auto* layout = new QVBoxLayout;
    const struct {
        StreamFileKind kind;
        int id;
        const char* caption;
    } kinds[] = {{StreamFileKind::Dvb, ids::kKindDvb, "&DVB"},
                 {StreamFileKind::Smpte, ids::kKindSmpte, "SMPT&E"},
                 {StreamFileKind::Raw, ids::kKindRaw, "R&aw Data"},
                 {StreamFileKind::HwTestPackets, ids::kKindTestPackets, "&Hw TP Gen"}};
    for (const auto& kind : kinds) {
        auto* button = radio(kind.id, QString::fromLatin1(kind.caption));
        m_kindButtons->addButton(button, static_cast<int>(kind.kind));
        layout->addWidget(button);
    }
    m_kindButtons->button(static_cast<int>(m_kind))->setChecked(true);

    // What the hardware test packet generator sends; shown with that kind.
    auto* testPackets = new QButtonGroup(this);
    m_nullPackets = radio(ids::kNullPackets, QStringLiteral("Null Packets"));
    m_counterPackets = radio(ids::kCounterPackets, QStringLiteral("Counter Packets"));
    testPackets->addButton(m_nullPackets);
    testPackets->addButton(m_counterPackets);
    m_nullPackets->setChecked(true);
    // The buttons use clicked and not toggled, so only the user's choice writes the board bit. The
    // setChecked in takeKindOnBoard mirrors the board without writing it back.
    connect(m_nullPackets, &QRadioButton::clicked, this, [this] { chooseTestPackets(false); });
    connect(m_counterPackets, &QRadioButton::clicked, this, [this] { chooseTestPackets(true); });
    layout->addSpacing(6);
    layout->addWidget(m_nullPackets);
    layout->addWidget(m_counterPackets);

    auto* group = new QGroupBox(QStringLiteral("Kind"));
    group->setLayout(layout);
    return group;
}

QWidget* CTabDlgPlayback::buildTransportRow()
{
    m_play = numbered(new QPushButton(QStringLiteral(">")), ids::kStart);
    m_stop = numbered(new QPushButton(QStringLiteral("[]")), ids::kStop);
    m_pause = numbered(new QPushButton(QStringLiteral("||")), ids::kPause);
    // The pause button's checked state is set by updateButtons with signals blocked, so it follows
    // the engine and not only the user's clicks.
    m_pause->setCheckable(true);
    m_pause->setToolTip(
        QStringLiteral("Temporarily pause the play function. The buffer will be added and NULL packets inserted."));

    m_loop = numbered(new QPushButton(QStringLiteral("&Loop:")), ids::kLoop);
    m_loop->setCheckable(true);

    // With the range 0..1000 and a tick every 100, the slider shows ten steps.
    m_slider = numbered(new SelectionSlider, ids::kSlider);
    m_slider->setRange(0, kPermille);
    m_slider->setTickInterval(100);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setMinimumWidth(160);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // endPlay puts these labels back to the same start values.
    m_loopCount = label(ids::kLoopCount, QStringLiteral("0"));
    m_playTime = label(ids::kPlayTime, QStringLiteral("0:00:00"));
    m_streamTime = label(ids::kStreamTime, QStringLiteral("0:00:00"));
    layout->addWidget(m_play);
    layout->addWidget(m_pause);
    layout->addWidget(m_stop);
    layout->addWidget(m_loop);
    layout->addWidget(m_loopCount);
    layout->addWidget(m_slider, 1);
    layout->addWidget(new QLabel(QStringLiteral("Time")));
    layout->addWidget(m_playTime);
    layout->addWidget(new QLabel(QStringLiteral("Stream")));
    layout->addWidget(m_streamTime);
    return row;
}

QWidget* CTabDlgPlayback::buildToolRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // DVB over IP is a plain button with its own signal, so m_actions.disable() leaves it as it
    // is.
    layout->addWidget(m_actions.add(ids::kViewer, QStringLiteral("Viewer")));
    layout->addWidget(m_actions.add(ids::kTsAnalyzer, QStringLiteral("Ts Analyzer")));
    auto* dvbOverIp = numbered(new QPushButton(QStringLiteral("DVB over IP")), ids::kDvbOverIp);
    connect(dvbOverIp, &QPushButton::clicked, this, &CTabDlgPlayback::dvbOverIpRequested);
    layout->addWidget(dvbOverIp);
    layout->addWidget(m_actions.add(ids::kHexEdit, QStringLiteral("HexEdit")));
    layout->addWidget(m_actions.add(ids::kT2FileGen, QStringLiteral("T2 File Gen.")));
    return row;
}

const engine::NetworkSourceModel& CTabDlgPlayback::networkSource() const
{
    return m_source->network();
}

const CDecodeStream& CTabDlgPlayback::decoder() const
{
    return m_trees->decoder();
}

core::BufferScope& CTabDlgPlayback::bufferScope() const
{
    return m_trees->bufferScope();
}

// The path is set first because the shown file name is derived from it. The loop button's toggled
// connection is made only later in the constructor, and play passes the loop state to the engine
// anyway.
void CTabDlgPlayback::showSettings()
{
    m_file.setPath(m_settings.file.toStdString());
    m_source->showFileName(QString::fromStdString(m_file.fileNameText()));
    m_source->showSettings(m_settings);
    m_loop->setChecked(m_settings.fileLoopEnable != 0);
    m_adaptations->showSettings(m_settings);
}

// This is the inverse of showSettings: the path, source, loop and adaptations go back into
// m_settings.
void CTabDlgPlayback::takeSettings()
{
    m_settings.file = QString::fromStdString(m_file.path());
    m_source->takeSettings(m_settings);
    m_settings.fileLoopEnable = m_loop->isChecked() ? 1 : 0;
    m_adaptations->takeSettings(m_settings);
}

void CTabDlgPlayback::writeSettings()
{
    takeSettings();
    core::StationSettings store;
    m_settings.write(store);
}

void CTabDlgPlayback::applyAdaptations()
{
    m_adaptations->applyAll();
}

void CTabDlgPlayback::runTotTdtDialog()
{
    m_adaptations->runTotTdtDialog();
}

void CTabDlgPlayback::runErrorInsertionDialog()
{
    m_adaptations->runErrorInsertionDialog();
}

void CTabDlgPlayback::runSubRangeDialog()
{
    m_adaptations->runSubRangeDialog();
}

// On leaving, the timers stop before the play so that no tick sees a half-ended play. The output
// running bit is then cleared, and the register is written only if the bit actually changes.
void CTabDlgPlayback::activate(bool active)
{
    core::TabPage::activate(active);
    m_active = active;
    if (!active) {
        stopTimers();
        stop();
        m_bitrates->setActive(false);
        // Left, the page stops the output; the device sends null packets until a play starts it.
        core::BoardRegisters::change(
            [](QVREGISTRY& registers, const _QVDEVICEINFO&) {
                registers.words[qvapi::kWordPlayConfig] &= ~playconfig::kOutputRunning;
            },
            core::BoardRegisters::Write::Changed);
        return;
    }
    // The board's words are read before the FPGA load, so the configuration loaded is the one for
    // the kind found on the board. m_active is already true, so loadFpgaFor restarts the timers,
    // and startTimers below starts them again.
    takeBoardState();
    loadFpgaFor(m_kind);
    // The chosen file is examined again: it may have changed while another page was shown.
    if (isNetworkSource())
        showFileInformation();
    else if (m_file.path().empty())
        m_packetSizes->showForPacketSize(0);
    else
        loadFile();
    m_bitrates->setActive(true);
    showScopeLegends();
    startTimers();
}

// The words are read from the device. activationOf derives the kind, outputs, padding and remux
// from the record and play words and the parallel clock, and the adjusted words are forced back.
// Without a board nothing is shown.
void CTabDlgPlayback::takeBoardState()
{
    playconfig::Activation found;
    _QVDEVICEINFO info{};
    std::uint32_t outputWord = 0;
    const bool board = core::BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO& deviceInfo) {
            info = deviceInfo;
            found = playconfig::activationOf(registers.words[qvapi::kWordRecordConfig],
                                             registers.words[qvapi::kWordPlayConfig], core::parallelClockOf(deviceInfo));
            registers.words[qvapi::kWordRecordConfig] = found.word0;
            registers.words[qvapi::kWordPlayConfig] = found.word1;
            outputWord = registers.words[qvapi::kWordOutputBitrate];
        },
        core::BoardRegisters::Write::Forced, core::BoardRegisters::Read::FromDevice);
    if (!board)
        return;
    showKind(found.kind);
    m_outputs->showBoardOutputs(found, info);
    applyControlSet();
    // Padding is shown only when the 188 byte choice is active.
    if (found.padding16 && m_packetSizes->choice() == playconfig::PacketSizeChoice::Size188)
        m_packetSizes->showPadding(true);
    m_bitrates->showRemux(found.remux, outputWord);
}

// For DVB the file bitrate edit is written into the output file bitrate word. All four words are
// then read back as the board holds them and shown below per kind.
void CTabDlgPlayback::takeKindOnBoard(StreamFileKind kind)
{
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
    std::uint32_t word4 = 0;
    const bool board = core::BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            registers.words[qvapi::kWordPlayConfig] = playconfig::withKind(registers.words[qvapi::kWordPlayConfig], kind);
            if (kind == StreamFileKind::Dvb)
                registers.words[qvapi::kWordOutputFileBitrate] = m_file.fileBitrateEdit();
            word1 = registers.words[qvapi::kWordPlayConfig];
            word2 = registers.words[qvapi::kWordOutputFileBitrate];
            word3 = registers.words[qvapi::kWordOutputBitrate];
            word4 = registers.words[qvapi::kWordOutputBurstSize];
        },
        core::BoardRegisters::Write::Forced);
    // Shown only now: the bitrates shown for the kind go to the board at once, and the board's own
    // words were to be read first.
    showKind(kind);
    if (!board)
        return;
    switch (kind) {
    case StreamFileKind::Dvb:
        m_bitrates->showRemux((word1 & playconfig::kRemux) != 0, word3);
        m_bitrates->showBurstSize(word4);
        break;
    // SMPTE shows nothing from the board's words.
    case StreamFileKind::Smpte:
        break;
    case StreamFileKind::Raw:
        m_bitrates->showRemux(false, word3);
        break;
    case StreamFileKind::HwTestPackets: {
        m_bitrates->showRemux(false, word3);
        const bool counterPackets = (word1 & playconfig::kCounterPackets) != 0;
        (counterPackets ? m_counterPackets : m_nullPackets)->setChecked(true);
        m_bitrates->showBoardBitrates(word2, word3);
        m_packetSizes->showPadding((word1 & playconfig::kPadding16) != 0);
        break;
    }
    }
    m_bitrates->validate();
}

// The timers are held during the load so that no status or display tick runs while it waits.
// restartTimers starts them again only if the page is active.
bool CTabDlgPlayback::loadFpgaFor(StreamFileKind kind)
{
    stopTimers();
    QString failure;
    const bool loaded = core::FpgaLoader::load(
        [kind](int deviceType) { return engine::playFpgaMode(kind, deviceType); }, QStringLiteral("playFpgaWait"),
        *m_dialogs, this, &failure);
    restartTimers();
    // The status line says so until a load succeeds; the play start, which loads again, also
    // refuses with its message.
    if (!loaded) {
        // The failure text is kept until a later load succeeds, and only then is the green text
        // put back.
        m_fpgaFailure = core::FpgaLoader::failureText(failure);
        diagnosticTrace("Play page: %s\n", m_fpgaFailure.toStdString().c_str());
        showErrorText(m_fpgaFailure, true);
    } else if (!m_fpgaFailure.isEmpty()) {
        m_fpgaFailure.clear();
        showErrorText(QStringLiteral("No errors detected"), false);
    }
    return loaded;
}

// The legends need a leased board and known FIFO sizes; otherwise the scope is left as it is.
void CTabDlgPlayback::showScopeLegends()
{
    core::BoardLease lease;
    if (!lease.valid())
        return;
    const engine::DriverFifos fifos = engine::readDriverFifos(*lease.board());
    if (fifos.known)
        core::showScopeLegends(m_trees->bufferScope(), fifos.playRingSize, fifos.playTransferCapacity);
}

// The control set's column comes from mode(). The actions are disabled each time, and
// updateButtons then sets the transport buttons' states over the set.
void CTabDlgPlayback::applyControlSet()
{
    if (!m_controls.applyForCurrentBoard(*this, mode()))
        diagnosticTrace("Play page: no board for the control set\n");
    m_actions.disable();
    updateButtons();
    // A file too small to loop keeps "&Loop:" off whatever the set says.
    if (m_file.isExamined() && !m_file.isLoopAllowed())
        m_loop->setEnabled(false);
}

// The kind's enum value is used as the column of the control tables, and kModePlaying is used
// while a play runs.
int CTabDlgPlayback::mode() const
{
    return isRunning() ? kModePlaying : static_cast<int>(m_kind);
}

bool CTabDlgPlayback::isRunning() const
{
    return m_playOn;
}

// This does nothing when no play is running, so activate and the destructor may call it freely.
void CTabDlgPlayback::stop()
{
    if (!m_playOn)
        return;
    m_engine->stop();
    endPlay(PlayEnd::Stopped);
}

// The source's examination is held together with the timers and resumed with them in startTimers.
void CTabDlgPlayback::stopTimers()
{
    m_statusTimer.stop();
    m_displayTimer.stop();
    m_source->holdExamination();
}

void CTabDlgPlayback::restartTimers()
{
    if (m_active)
        startTimers();
}

void CTabDlgPlayback::startTimers()
{
    m_statusTimer.start();
    m_displayTimer.start();
    m_source->resumeExamination();
}

// Pause and stop follow m_playOn alone. ">" is never enabled for the hardware test packet kind.
void CTabDlgPlayback::updateButtons()
{
    const bool network = isNetworkSource();
    // Without a file ">" asks for one first; the network input plays once its stream was found.
    const bool playable = network ? m_source->network().isValid() : m_file.path().empty() || m_file.isValid();
    m_play->setEnabled(!m_playOn && playable && m_kind != StreamFileKind::HwTestPackets);
    m_pause->setEnabled(m_playOn);
    m_stop->setEnabled(m_playOn);
    // Blocked so that mirroring the engine's pause state does not fire clicked and call
    // togglePause.
    const QSignalBlocker quiet(m_pause);
    m_pause->setChecked(m_playOn && m_engine->isPaused());
    m_source->updateButtons();
}

bool CTabDlgPlayback::isNetworkSource() const
{
    return m_source->isNetwork();
}

// While playing, the source's change waits, because the play thread owns the decoder and the board
// words.
void CTabDlgPlayback::sourceChanged()
{
    if (m_playOn)
        return;
    applyControlSet();
    if (isNetworkSource() || m_file.path().empty())
        showFileInformation();
    else
        loadFile();
}

// An open network input sets the engine's null packet size to 0. A closed one empties the trees,
// and either way the information and buttons are shown again.
void CTabDlgPlayback::networkInputChanged()
{
    if (m_source->network().isOpen())
        m_engine->setNullPacketSize(0);
    else
        emptyTrees();
    showFileInformation();
    updateButtons();
}

// The output bitrate edit is raised to at least the stream's rate. For example, a stream of
// 38,000,000 with an output edit of 27,000,000 leaves both edits at 38,000,000, while a higher
// output edit stays as it was.
void CTabDlgPlayback::networkExamined()
{
    const engine::NetworkSourceModel& network = m_source->network();
    if (network.isValid()) {
        const auto bitrate = static_cast<unsigned>(network.bitrate());
        m_file.setFileBitrateEdit(bitrate);
        m_file.setOutputBitrateEdit(std::max(m_file.outputBitrateEdit(), bitrate));
    }
    m_trees->decoder().UpdateDisplay(1, 1);
    // A packet size is shown only for a valid stream of the DVB kind, and 0 otherwise.
    m_packetSizes->showForPacketSize(network.isValid() && m_kind == StreamFileKind::Dvb ? network.packetSize() : 0);
    applyControlSet();
    // Shown first: the kind's validation below reads the edits.
    m_bitrates->showFileBitrates();
    // The kind goes to the board again, with the stream's bitrate in word 2.
    takeKindOnBoard(m_kind);
    showFileInformation();
}

// The checks run in order: a play already on, outputs chosen, card present, a valid source, a
// leased board, the FPGA load. The output and FPGA refusals reapply the control set; the source
// checks just return.
void CTabDlgPlayback::play()
{
    if (m_playOn)
        return;
    if (!m_outputs->anyOutput()) {
        m_dialogs->show(this, QMessageBox::Warning, QStringLiteral("No output(s) selected"));
        applyControlSet();
        return;
    }
    if (m_outputs->cardMissing()) {
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(PlayOutputGroup::kNoCardText));
        applyControlSet();
        return;
    }
    const bool network = isNetworkSource();
    if (network) {
        if (!m_source->network().isValid())
            return;
    } else {
        // With no file, ">" opens the file dialog first, and a cancelled choice ends the play
        // request.
        if (m_file.path().empty()) {
            openFile();
            if (m_file.path().empty())
                return;
        }
        if (!m_file.isValid())
            return;
    }
    {
        // The lease is held only for the USB speed check. A slow port gives a warning but does not
        // stop the play.
        core::BoardLease lease;
        if (!lease.valid())
            return;
        if (!lease->IsUsbDeviceHighSpeed())
            m_dialogs->show(this, QMessageBox::Warning,
                            QStringLiteral("The device is not connected to a HIGH speed USB port.\nPlay will not function properly!!"));
    }
    if (!loadFpgaFor(m_kind)) {
        m_dialogs->show(this, QMessageBox::Critical,
                        QString::fromLatin1(CPlayEngine::startMessage(PlayStartResult::StartRefused)));
        applyControlSet();
        return;
    }

    // The pass settings, the analyzer and a nonzero null packet size are used only for the DVB
    // kind.
    const bool transportStream = m_kind == StreamFileKind::Dvb;
    CDecodeStream& decoder = m_trees->decoder();
    if (transportStream)
        engine::FilePassLoop::applyPlayStart(decoder, m_adaptations->passSettings(m_file.fileBitrateEdit()));
    m_engine->setDecoder(&decoder);
    m_engine->setAnalyzerOn(transportStream);
    const int packetSize = network ? m_source->network().packetSize() : m_file.packetSize();
    m_engine->setNullPacketSize(transportStream ? packetSize : 0);
    m_engine->setStreamBitrate(m_file.fileBitrateEdit());
    m_engine->setLoop(m_loop->isChecked());
    const int start = m_adaptations->rangeStart();
    const int stopAt = m_adaptations->rangeStop();
    m_engine->setSubRange(static_cast<unsigned>(start), static_cast<unsigned>(stopAt));
    // The start position is the slider value clamped into the sub range. For example, a slider at
    // 50 with a range of 100..900 starts at 100.
    m_engine->setPosition(static_cast<unsigned>(std::clamp(m_slider->value(), start, stopAt)));

    // Should the play bring the station down, the next start does not open this file again.
    m_settings.playInvalidFile = 1;
    // The mark is written to the store before the board is touched, so a crash during the start
    // still leaves it set.
    writeSettings();

    PlayStartResult started = PlayStartResult::StartRefused;
    {
        core::BoardLease lease;
        if (lease.valid()) {
            // The FIFO reset strobe and the start happen under the same lease. Without a board,
            // started stays StartRefused.
            engine::fifoResetStrobe(*lease.board(), kFifoResetHold);
            started = network ? startNetwork(*lease.board()) : m_engine->startFile(*lease.board(), m_file.path());
        }
    }
    if (started != PlayStartResult::Started) {
        QString message = QString::fromLatin1(CPlayEngine::startMessage(started));
        // Only a network open failure adds the engine's own error text to the message.
        if (started == PlayStartResult::NetworkNotOpened)
            message += QStringLiteral("\n") + QString::fromStdString(m_engine->networkError());
        m_dialogs->show(this, QMessageBox::Critical, message);
        applyControlSet();
        return;
    }
    // The running state is set only after a successful start. The shown fraction and the cached
    // status text are cleared so that the first status tick draws afresh.
    m_playOn = true;
    m_source->setPlaying(true);
    m_shownFraction = 0;
    m_shownStatus.clear();
    applyControlSet();
    setOtherTabsEnabled(false);
}

PlayStartResult CTabDlgPlayback::startNetwork(CQVBoard& board)
{
    return m_engine->startNetwork(board, m_source->networkInput());
}

void CTabDlgPlayback::togglePause()
{
    if (m_playOn)
        m_engine->togglePause();
    updateButtons();
}

// The slider is written back clamped into the range. The engine's position is set whether or not a
// play is on.
void CTabDlgPlayback::seek()
{
    const int start = m_adaptations->rangeStart();
    const int stopAt = m_adaptations->rangeStop();
    const int position = std::clamp(m_slider->value(), start, stopAt);
    m_slider->setValue(position);
    // While playing the engine restarts there.
    m_engine->setPosition(static_cast<unsigned>(position));
}

// This runs queued from actionTriggered, so the slider already holds the stepped value. Page and
// single steps from clicks or keys seek at once.
void CTabDlgPlayback::sliderStepped(int action)
{
    // A drag seeks once, when the handle is let go.
    if (action == QAbstractSlider::SliderNoAction || action == QAbstractSlider::SliderMove || m_slider->isSliderDown())
        return;
    seek();
}

// The packet size is 0 for any kind but DVB and for an invalid file. Forwarders that are null are
// skipped.
void CTabDlgPlayback::tellForwardersTheFormat()
{
    int packetSize = 0;
    if (m_kind == StreamFileKind::Dvb)
        packetSize = isNetworkSource() ? m_source->network().packetSize() : (m_file.isValid() ? m_file.packetSize() : 0);
    for (engine::StreamForwarder* forwarder : {m_forwarders.viewer, m_forwarders.analyzer, m_forwarders.sender})
        if (forwarder)
            forwarder->setStreamFormat(m_file.fileBitrateEdit(), packetSize);
}

// The engine is polled on every tick, while the format work runs only on each kFormatTicks-th
// tick.
void CTabDlgPlayback::statusTick()
{
    const PlayStatus status = m_engine->poll();
    if (++m_statusTicks % kFormatTicks == 0) {
        // A play from the network shows the rate its control gave the device last.
        if (m_playOn && isNetworkSource() && m_kind == StreamFileKind::Dvb && status.adaptedRate > 0) {
            const auto rate = static_cast<unsigned>(status.adaptedRate);
            m_file.setFileBitrateEdit(rate);
            m_file.setOutputBitrateEdit(rate);
            m_bitrates->showFileBitrates();
        } else if (!(m_playOn && isNetworkSource())) {
            // Every 800 ms, not only when an edit is typed in: the edits may have been set, and the
            // outputs and the packet size chosen, since. A play from the network leaves words 2
            // and 3 to its rate control.
            m_bitrates->validate();
        }
        tellForwardersTheFormat();
    }
    {
        core::BoardLease lease;
        // The RF bitrate is read on every tick, whether or not a play is on.
        if (lease.valid())
            m_bitrates->setRfBitrate(static_cast<int>(lease->GetDVBSOurceRfBitrate()));
    }
    if (!m_playOn)
        return;
    // An idle engine while m_playOn is still set means the play ended on its own, and its end
    // reason goes to endPlay.
    if (status.state == PlayState::Idle) {
        endPlay(status.end);
        return;
    }
    showPlayStatus(status);
}

void CTabDlgPlayback::displayTick()
{
    // Until the play is over, not only while its thread moves data: a short file is all in the
    // board's buffers long before it has left the device.
    if (m_playOn && m_kind == StreamFileKind::Dvb)
        m_trees->decoder().UpdateDisplay(0, 1);
}

void CTabDlgPlayback::showPlayStatus(const PlayStatus& status)
{
    // followOutput runs first because it sets m_shownFraction, which the stream time below uses.
    m_playTime->setText(hoursMinutesSeconds(status.elapsed.count()));
    m_loopCount->setText(QString::number(status.loopCount));
    followOutput(status);
    // Stream time is the file's stream time at the edits scaled by the shown fraction. For
    // example, 600,000 ms at 0.25 gives 150,000 ms, shown as "0:02:30". A network play leaves the
    // label as it is.
    if (!isNetworkSource())
        m_streamTime->setText(hoursMinutesSeconds(
            static_cast<std::int64_t>(static_cast<double>(m_file.streamTimeAtEditsMs()) * m_shownFraction)));

    const int packetSize = m_kind == StreamFileKind::Dvb ? m_trees->decoder().GetPacketSize() : 0;
    const bool playError = engine::isPlayError(status.playErrors, status.outputRunning, packetSize);
    // m_networkStatus may be empty, which counts as status 0. A play error always takes precedence
    // over the network text.
    const int network = m_networkStatus ? m_networkStatus() : 0;
    if (!playError && network != 0)
        showErrorText(QString::fromLatin1(networkStatusText(network)), true);
    else
        showErrorText(QString::fromLatin1(engine::playErrorText(status.playErrors, status.outputRunning, packetSize)),
                      playError);

    const PlayStatus::BufferScope levels = status.bufferScope();
    m_trees->bufferScope().addSample({levels.software, levels.hardware, levels.lowLevel});
}

// For example, take a range of 0..1000, so the span is 1000 and a quarter is 250. Shown 900 with
// next 100 is a wrap, and the slider moves. Shown 100 with next 900 waits. Shown 400 with next 380
// stays, because the slider does not step back.
void CTabDlgPlayback::followOutput(const PlayStatus& status)
{
    const std::optional<double> fraction = status.rangeFraction();
    // A dragged handle, a paused play and a status without a fraction leave both the slider and
    // m_shownFraction as they are.
    if (!fraction || m_slider->isSliderDown() || status.state == PlayState::Paused)
        return;
    const int start = static_cast<int>(m_engine->subRangeStart());
    const int stopAt = static_cast<int>(m_engine->subRangeStop());
    // span / 4 uses integer division, so for spans under 4 both tests reduce to comparing against
    // the ends.
    const int span = stopAt - start;
    const int next = start + static_cast<int>(*fraction * span);
    const int shown = m_slider->value();
    // The slider moves forward only, but for a wrap from the range end to its start; one that
    // stands near the start while the output is still near the end waits for the output to wrap.
    const bool wrapped = shown > stopAt - span / 4 && next < start + span / 4;
    const bool waitsForWrap = shown < start + span / 4 && next > stopAt - span / 4;
    if (waitsForWrap)
        return;
    if (next > shown || wrapped)
        m_slider->setValue(next);
    // The fraction is recorded even when the slider did not move, but not while it waits for a
    // wrap.
    m_shownFraction = *fraction;
}

// The cache is compared by text alone, so a repeat of the shown text keeps its colour.
void CTabDlgPlayback::showErrorText(const QString& text, bool error)
{
    if (text == m_shownStatus)
        return;
    m_shownStatus = text;
    m_status->setText(text);
    m_status->setStyleSheet(error ? QStringLiteral("color: red;") : QStringLiteral("color: green;"));
}

// m_playOn is cleared first, so the control set and updateButtons below see the stopped mode.
void CTabDlgPlayback::endPlay(PlayEnd end)
{
    m_playOn = false;
    m_source->setPlaying(false);
    // The trees as the play left them: its thread has ended, the decoder is the page's again.
    if (m_kind == StreamFileKind::Dvb)
        m_trees->decoder().UpdateDisplay(0, 1);
    // The slider goes back to the start of the sub range, not to 0.
    m_slider->setValue(m_adaptations->rangeStart());
    m_playTime->setText(QStringLiteral("0:00:00"));
    m_loopCount->setText(QStringLiteral("0"));
    m_shownFraction = 0;
    const char* why = CPlayEngine::endMessage(end);
    // An empty or null end message means a normal end and shows green. A nonempty one is shown red
    // and again as a warning once the other tabs are enabled.
    if (why && *why != '\0')
        showErrorText(QString::fromLatin1(why), true);
    else
        showErrorText(QStringLiteral("No errors detected"), false);
    int packetSize = 0;
    if (m_kind == StreamFileKind::Dvb)
        packetSize = isNetworkSource() ? m_source->network().packetSize() : (m_file.isValid() ? m_file.packetSize() : 0);
    m_packetSizes->showForPacketSize(packetSize);
    applyControlSet();
    setOtherTabsEnabled(true);
    if (why && *why != '\0')
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(why));
}

// This is ignored while playing or with a network source. The dialog opens in the current file's
// directory, and a cancelled choice leaves the file unchanged.
void CTabDlgPlayback::openFile()
{
    if (isRunning() || isNetworkSource())
        return;
    const QString current = QString::fromStdString(m_file.path());
    const QString directory = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const std::unique_ptr<QFileDialog> dialog = core::makeStreamFileDialog(m_kind, core::StreamFilePurpose::Open, directory, this);
    const QString chosen = m_dialogs->chooseFile(*dialog);
    if (chosen.isEmpty())
        return;
    m_file.setPath(chosen.toStdString());
    m_source->showFileName(QString::fromStdString(m_file.fileNameText()));
    applyControlSet();
    loadFile();
}

bool CTabDlgPlayback::loadFile()
{
    return examine(true);
}

// mayOfferConversion is false on the re-examination after a conversion offer.
bool CTabDlgPlayback::examine(bool mayOfferConversion)
{
    // The play thread decodes into the same decoder and owns the board's play words.
    if (m_playOn)
        return m_file.isValid();
    // The hardware test packet kind has no file, so it empties the trees just as a missing path
    // does.
    if (m_file.path().empty() || m_kind == StreamFileKind::HwTestPackets) {
        emptyTrees();
        m_packetSizes->showForPacketSize(0);
        return false;
    }
    // Should the examination bring the station down, the next start does not open this file again.
    m_settings.playInvalidFile = 1;
    writeSettings();

    bool valid = false;
    if (m_kind == StreamFileKind::Dvb) {
        valid = m_file.examineTransportStream(m_trees->decoder());
    } else {
        // Non-DVB kinds do not decode into the trees, so they are cleared before the raw
        // examination.
        emptyTrees();
        valid = m_file.examineRawFile(m_kind);
    }
    if (!valid)
        emptyTrees();
    showFileInformation();
    m_bitrates->showFileBitrates();
    m_packetSizes->showForPacketSize(valid && m_kind == StreamFileKind::Dvb ? m_file.packetSize() : 0);
    applyLoopPermission();
    // Conversion is offered only for a valid DVB file that carries time stamps.
    if (valid && mayOfferConversion && m_kind == StreamFileKind::Dvb && m_file.hasTimeStamp())
        offerConversion();
    updateButtons();
    return m_file.isValid();
}

void CTabDlgPlayback::offerConversion()
{
    if (!m_dialogs->ask(this, QMessageBox::Critical, QString::fromLatin1(kTimeStampQuestion)))
        return;
    const QString path = QString::fromStdString(m_file.path());
    {
        // The dialog is scoped so that it is gone before the file is read again.
        CConvertTimeStampFileDlg dialog(path, this);
        m_dialogs->run(dialog);
        switch (dialog.result()) {
        case TimeStampFileConverter::Result::BackupExists:
            m_dialogs->show(this, QMessageBox::Warning,
                            QStringLiteral("The file was not converted: %1 exists already.")
                                .arg(QString::fromStdString(TimeStampFileConverter::backupPathOf(m_file.path()))));
            break;
        case TimeStampFileConverter::Result::Failed:
            m_dialogs->show(this, QMessageBox::Warning, conversionFailureText(dialog.converter(), path));
            break;
        case TimeStampFileConverter::Result::Converted:
        case TimeStampFileConverter::Result::NotTimeStamped:
            break;
        }
    }
    // Read again whatever came of it, converted or as it was; not offered again now, so that a
    // file that cannot be converted does not ask in a circle.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // This re-examination passes false, so it cannot reach offerConversion again.
    examine(false);
    QApplication::restoreOverrideCursor();
}

// A file that disallows looping turns a checked loop button off with a warning, then disables the
// button.
void CTabDlgPlayback::applyLoopPermission()
{
    if (m_file.isLoopAllowed()) {
        m_loop->setEnabled(true);
        return;
    }
    if (m_loop->isChecked()) {
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(engine::PlayFileModel::kLoopRefusedText));
        m_loop->setChecked(false);
    }
    m_loop->setEnabled(false);
}

// This is ignored while playing or when the kind is already current.
void CTabDlgPlayback::setKind(StreamFileKind kind)
{
    if (isRunning() || kind == m_kind)
        return;
    // Loaded first: the kind's words then go to the configuration that plays them.
    loadFpgaFor(kind);
    takeKindOnBoard(kind);
    applyControlSet();
    loadFile();
}

void CTabDlgPlayback::showKind(StreamFileKind kind)
{
    m_kind = kind;
    {
        // The group's signals are blocked so that checking the button does not fire idToggled and
        // call setKind again.
        const QSignalBlocker quiet(m_kindButtons);
        m_kindButtons->button(static_cast<int>(kind))->setChecked(true);
    }
    enableTreesForKind();
    m_bitrates->setKind(kind);
}

// Only the counter packets bit changes, and the register is written only when that changes its
// value.
void CTabDlgPlayback::chooseTestPackets(bool counterPackets)
{
    core::BoardRegisters::change(
        [counterPackets](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            const std::uint32_t word = registers.words[qvapi::kWordPlayConfig];
            registers.words[qvapi::kWordPlayConfig] =
                counterPackets ? word | playconfig::kCounterPackets : word & ~playconfig::kCounterPackets;
        },
        core::BoardRegisters::Write::Changed);
}

void CTabDlgPlayback::enableTreesForKind()
{
    // Only a transport stream has programs and PIDs; the test packet generator has no file either.
    m_fileTree->setEnabled(m_kind != StreamFileKind::HwTestPackets);
    m_trees->programTree().setEnabled(m_kind == StreamFileKind::Dvb);
    m_trees->pidTree().setEnabled(m_kind == StreamFileKind::Dvb);
}

// This clears the decoder's lists and the file information view together.
void CTabDlgPlayback::emptyTrees()
{
    m_trees->decoder().ResetListData(1, 1);
    m_fileView->deleteAllItems();
}

void CTabDlgPlayback::showFileInformation()
{
    // Numbers in the information tree use the system locale's group separator.
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    if (isNetworkSource())
        FileInformationTree::show(m_source->network(), *m_fileView, separator);
    else
        FileInformationTree::show(m_file, *m_fileView, separator);
}

}  // namespace zem::playback
