/*
 * The record page builds its widgets, keeps the board's record and play configuration words in
 * step with its check boxes and radio buttons, and drives a CRecordThread between idle, monitoring
 * and recording. The constructor only builds and wires the page. activate(true) reads the board
 * words back into the widgets (takeBoardState), loads the FPGA image for the kind, applies the
 * control set and options, and then starts two timers. statusTick polls the status registers every
 * period to update the lamps, counters, bitrate, buffer scope and forwarders, and while recording
 * it enforces the size or time limit through followLimit. Paths that end a capture set m_refresh,
 * and refresh() then re-applies the idle control set and enables the other tabs again. Board
 * access happens inside short BoardLease scopes or BoardRegisters::change.
 */
#include "zemstation/recording/TabDlgRecord.h"

#include "engine/DiagnosticTrace.h"
#include "engine/DriverFifos.h"
#include "engine/PlayConfigWord.h"
#include "engine/RecordConfigWord.h"
#include "engine/RecordLimit.h"
#include "zemstation/recording/PassThroughCaptions.h"
#include "zemstation/recording/PidTblDlg.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/SpinButton.h"
#include "zemstation/core/AnalysisTrees.h"
#include "zemstation/core/BoardRegisters.h"
#include "zemstation/core/BufferScope.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/FpgaLoader.h"
#include "zemstation/core/LedControl.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/StreamFileDialog.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"
#include "streamlens/DecodeStream.h"

#include <QApplication>
#include <QFileDialog>
#include <QSignalBlocker>

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <limits>

namespace zem::recording {

namespace {

using engine::CRecordThread;
using engine::RecordEnd;
using engine::RecordInput;
using engine::RecordState;
using engine::StreamFileKind;
using core::BoardRegisters;
using core::checkBox;
using core::label;
using core::numbered;
using core::radio;

namespace recordconfig = engine::recordconfig;
namespace recordstatus = engine::recordstatus;

// How long the FIFO reset strobe is held.
constexpr std::chrono::milliseconds kFifoResetHold{100};
// The device's own record FIFO.
constexpr std::uint32_t kDeviceFifoBytes = core::kDeviceFifoBytes;
// Ticks of the display timer without a PCR before the notice shows.
constexpr int kPcrTicks = 4;
// Bitrates the pass-through outputs can carry, and where their error texts start.
constexpr std::uint32_t kSerialLimit = 214'000'000;
// The serial message appears only above 216.14 Mb/s but is cleared only at or below 214 Mb/s. At
// 215 Mb/s no new message is raised and a shown one stays.
constexpr std::uint32_t kSerialShownAbove = 216'140'000;
constexpr std::uint32_t kParallelLimit = 108'000'000;
// showBitrate selects between these texts by its marker m_bitrateErrorShown, which is 214 for the
// serial text and 108 for the parallel text.
constexpr const char* kSerialBitrateText = "Error : Bitrate cannot be\nhigher than 214Mb/s\nfor serial conversion";
constexpr const char* kParallelBitrateText = "Error : Bitrate cannot be\nhigher than 108Mb/s\nfor parallel conversion";
// Device types whose loop-through shares the serial and the first parallel output.
constexpr int kSharedLoopThroughTypes[] = {31, 44, 61, 63, 66, 67, 70};

// The cast maps by numeric value, so each Kind enumerator must hold the same value as the
// StreamFileKind it stands for.
StreamFileKind streamKindOf(CTabDlgRecord::Kind kind)
{
    return static_cast<StreamFileKind>(kind);
}

// Both HwTestPackets and Dvb give the DVB page kind, and so does any value the switch does not
// list.
CTabDlgRecord::Kind pageKindOf(StreamFileKind kind)
{
    switch (kind) {
    case StreamFileKind::Smpte:
        return CTabDlgRecord::Kind::Smpte;
    case StreamFileKind::Raw:
        return CTabDlgRecord::Kind::Raw;
    case StreamFileKind::Dvb:
    case StreamFileKind::HwTestPackets:
        break;
    }
    return CTabDlgRecord::Kind::Dvb;
}

// For example, 37235 tenths are 3723 seconds, which shows as "1:02:03". Hours are not wrapped at
// 24.
QString hoursMinutesSeconds(std::uint64_t tenths)
{
    const std::uint64_t seconds = tenths / 10;
    return QString::asprintf("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                             static_cast<int>(seconds % 60));
}

// The demo device never counts as having its own tuner. Any other device does when caps4 entry 1,
// 2 or 3 is non-zero; entry 0 is not looked at.
bool ownTunerOf(const _QVDEVICEINFO& info)
{
    return info.deviceType != QVDEMO && (info.caps4[1] != 0 || info.caps4[2] != 0 || info.caps4[3] != 0);
}

// Any non-zero caps3 counts. updateButtons also lets the demo device record.
bool canRecord(const _QVDEVICEINFO& info)
{
    return info.caps3 != 0;
}

// Three radio buttons numbered ids[i] with captions[i], in a group whose ids are 0, 1, 2.
QButtonGroup* radioGroup(QObject* owner, QBoxLayout& layout, const int (&ids)[3], const char* const (&captions)[3])
{
    auto* group = new QButtonGroup(owner);
    for (int i = 0; i < 3; ++i) {
        auto* button = radio(ids[i], QString::fromLatin1(captions[i]));
        group->addButton(button, i);
        layout.addWidget(button);
    }
    // A freshly built group has id 0 checked, until the page or the board state picks another
    // button.
    group->button(0)->setChecked(true);
    return group;
}

QGroupBox* groupBox(const QString& title, QLayout* layout)
{
    auto* group = new QGroupBox(title);
    group->setLayout(layout);
    return group;
}

}  // namespace

// A null dialogs pointer is replaced by a default PageDialogs, so every later m_dialogs call has
// an object. The engine gets the same forwarders the page keeps, and statusTick feeds them with
// the stream format.
CTabDlgRecord::CTabDlgRecord(Kind kind, QWidget* parent, std::unique_ptr<core::PageDialogs> dialogs,
                             engine::Forwarders forwarders)
    : core::TabPage(parent),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<core::PageDialogs>()),
      m_forwarders(forwarders),
      m_engine(std::make_unique<CRecordThread>(forwarders)),
      m_kind(kind)
{
    setObjectName(core::dialogName(kDialogId));
    core::StationSettings store;
    // The settings must be read before the widgets exist, because showSettings fills those widgets
    // with them further down.
    m_settings = RecordSettings::read(store);

    // Row 0 holds four narrow groups; rows 1 and 2 each hold two groups that span two columns
    // apiece.
    auto* settingsColumns = new QGridLayout;
    settingsColumns->addWidget(buildInputGroup(), 0, 0);
    settingsColumns->addWidget(buildKindGroup(), 0, 1);
    settingsColumns->addWidget(buildRecordSelectGroup(), 0, 2);
    settingsColumns->addWidget(buildOptionsGroup(), 0, 3);
    settingsColumns->addWidget(buildOutputGroup(), 1, 0, 1, 2);
    settingsColumns->addWidget(buildPidFilterGroup(), 1, 2, 1, 2);
    settingsColumns->addWidget(buildFileGroup(), 2, 0, 1, 2);
    settingsColumns->addWidget(buildSizeGroup(), 2, 2, 1, 2);

    auto* upper = new QHBoxLayout;
    upper->addLayout(settingsColumns, 1);
    upper->addWidget(buildIndicatorGroup());

    auto* page = new QVBoxLayout(this);
    page->addLayout(upper);
    page->addWidget(buildTransportRow());
    m_status = label(ids::kStatus, QString::fromLatin1(kNoErrorsText));
    page->addWidget(m_status);
    page->addWidget(buildToolRow());
    page->addWidget(buildTrees(), 1);

    // This happens before idToggled is connected, so checking the stored kind does not call
    // setKind or write to the board.
    m_kindButtons->button(static_cast<int>(m_kind))->setChecked(true);
    showSettings();
    enableTreesForKind();

    // Each change emits idToggled twice, once for the button leaving and once for the button
    // arriving. Only the checked call acts.
    connect(m_kindButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setKind(static_cast<Kind>(id));
    });
    connect(m_loop, &QPushButton::toggled, this, &CTabDlgRecord::showLoopCount);
    connect(m_loopSpin, &SpinButton::stepped, this, &CTabDlgRecord::stepLoopCount);
    // Input and record-select changes go straight to the board through applyOptions. That call
    // does nothing while a capture runs.
    connect(m_inputButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            applyOptions();
    });
    connect(m_recordSelectButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            applyOptions();
    });
    // clicked fires only on user action, so the setChecked calls in takeBoardState do not write
    // the boxes back to the board.
    for (const int id : {ids::kLoopThroughAsi, ids::kLoopReclocking, ids::kTimeStamping, ids::kPidFiltering,
                         ids::kExclusive, ids::kPassThroughAsi})
        connect(findChild<QCheckBox*>(core::controlName(id)), &QCheckBox::clicked, this, [this] { applyOptions(); });
    // Either parallel box sets both, because the two stand for the same play-config bit.
    for (const int id : {ids::kPassThroughParallel, ids::kPassThroughParallel2})
        connect(findChild<QCheckBox*>(core::controlName(id)), &QCheckBox::clicked, this,
                [this](bool on) { setParallelPassThrough(on); });
    // Time Stamping is connected twice. Qt calls the slots in connection order, so applyOptions
    // runs first and the DVB over IP output is stopped afterwards.
    connect(findChild<QCheckBox*>(core::controlName(ids::kTimeStamping)), &QCheckBox::clicked, this, [this](bool on) {
        if (on)
            keepTimeStampsOffTheNetwork();
    });
    // Flywheel and IO Processing each change one record-config bit on their own. They are not
    // gated on the engine being idle.
    connect(findChild<QCheckBox*>(core::controlName(ids::kFlywheel)), &QCheckBox::clicked, this,
            [this](bool on) { setWordZeroBit(recordconfig::kFlywheel, on); });
    connect(findChild<QCheckBox*>(core::controlName(ids::kSmpteIoProcessing)), &QCheckBox::clicked, this,
            [this](bool on) { setWordZeroBit(recordconfig::kIoProcessing, on); });
    connect(m_open, &QPushButton::clicked, this, &CTabDlgRecord::openFile);
    connect(m_record, &QPushButton::clicked, this, &CTabDlgRecord::record);
    connect(m_monitor, &QPushButton::clicked, this, &CTabDlgRecord::monitor);
    connect(m_stop, &QPushButton::clicked, this, &CTabDlgRecord::stopRecording);
    connect(m_pidTable, &QPushButton::clicked, this, &CTabDlgRecord::openPidTable);
    // The board is leased only while the counters are reset.
    connect(m_resetCounters, &QPushButton::clicked, this, [] {
        core::BoardLease lease;
        if (lease.valid())
            lease->ResetCounters();
    });

    // The engine decodes into the trees' decoder, the same one the displays and the PID table
    // dialog use.
    m_engine->setDecoder(&m_trees->decoder());
    m_statusTimer.setInterval(kStatusPeriodMs);
    // The timers are only configured here; activate starts them.
    m_displayTimer.setInterval(kDisplayPeriodMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &CTabDlgRecord::statusTick);
    connect(&m_displayTimer, &QTimer::timeout, this, &CTabDlgRecord::displayTick);
    {
        core::BoardLease lease;
        if (lease.valid())
            lease->InitBitrateFilter(100);
    }
    m_actions.disable();
    updateButtons();
}

// Any capture is stopped before the widgets are read into m_settings. The child widgets still
// exist here, because QWidget deletes them only after this body has run.
CTabDlgRecord::~CTabDlgRecord()
{
    stop();
    takeSettings();
    core::StationSettings store;
    m_settings.write(store);
}

QGroupBox* CTabDlgRecord::buildInputGroup()
{
    auto* layout = new QVBoxLayout;
    // Parallel LVDS reads "Comp. Flash" on boards with a card slot once the board's options are shown.
    m_inputButtons = radioGroup(this, *layout, {ids::kSerial, ids::kParallelLvds, ids::kParallelTtl}, {"&Serial", "Parallel &LVDS", "Parallel &TTL"});
    layout->addStretch();
    return groupBox(QStringLiteral("Input"), layout);
}

QGroupBox* CTabDlgRecord::buildKindGroup()
{
    auto* layout = new QVBoxLayout;
    // setKind and activate cast these ids to and from Kind, so the button order must stay DVB,
    // SMPTE, Raw.
    m_kindButtons = radioGroup(this, *layout, {ids::kKindDvb, ids::kKindSmpte, ids::kKindRaw}, {"&DVB", "SMPTE", "Raw Data"});
    layout->addStretch();
    return groupBox(QStringLiteral("Kind"), layout);
}

QGroupBox* CTabDlgRecord::buildRecordSelectGroup()
{
    auto* layout = new QVBoxLayout;
    // applyOptions shifts the checked id (0..2) into the record-select field of the record-config
    // word.
    m_recordSelectButtons = radioGroup(this, *layout, {ids::kSelectInput, ids::kSelectPidFiltered, ids::kSelectModulator}, {"Input", "PID Filterred", "Modulator"});
    layout->addStretch();
    // The numbered group box lets the control set show or hide the whole group per mode.
    return numbered(groupBox(QStringLiteral("Record Select"), layout), ids::kRecordSelect);
}

QGroupBox* CTabDlgRecord::buildOptionsGroup()
{
    // The SMPTE input options; the control set shows the group with that kind.
    auto* layout = new QVBoxLayout;
    layout->addWidget(checkBox(ids::kFlywheel, QStringLiteral("Flywheel Enable")));
    layout->addWidget(checkBox(ids::kSmpteIoProcessing, QStringLiteral("IO Processing")));
    layout->addStretch();
    return numbered(groupBox(QStringLiteral("Options"), layout), ids::kOptions);
}

QGroupBox* CTabDlgRecord::buildOutputGroup()
{
    auto* layout = new QGridLayout;
    layout->addWidget(checkBox(ids::kLoopThroughAsi, QStringLiteral("&Loop-through ASI")), 0, 0);
    layout->addWidget(checkBox(ids::kLoopReclocking, QStringLiteral("Loop &Reclocking")), 0, 1);
    layout->addWidget(checkBox(ids::kPassThroughAsi, QStringLiteral("&Pass Through ASI")), 1, 0);
    layout->addWidget(checkBox(ids::kTimeStamping, QStringLiteral("&Time Stamping")), 1, 1);
    // The two parallel pass-through boxes always go together; their captions follow the board.
    layout->addWidget(checkBox(ids::kPassThroughParallel, QStringLiteral("&Pass Through Parallel")), 2, 0);
    // This caption is replaced by applyOptions from passThroughCaptions.
    layout->addWidget(checkBox(ids::kPassThroughParallel2, QStringLiteral("&Pass Through Parallel")), 2, 1);
    return groupBox(QStringLiteral("Loop-through and conversion"), layout);
}

QGroupBox* CTabDlgRecord::buildPidFilterGroup()
{
    auto* layout = new QVBoxLayout;
    layout->addWidget(checkBox(ids::kPidFiltering, QStringLiteral("Enable PID &Filtering")));
    layout->addWidget(checkBox(ids::kExclusive, QStringLiteral("&Exclusive")));
    // The PID Table button is enabled only while idle and while filtering is off.
    m_pidTable = numbered(new QPushButton(QStringLiteral("P&ID Table")), ids::kPidTable);
    layout->addWidget(m_pidTable);
    layout->addStretch();
    return groupBox(QStringLiteral("PID Filter"), layout);
}

QGroupBox* CTabDlgRecord::buildFileGroup()
{
    m_fileName = label(ids::kFileName, QString());
    m_fileName->setFrameShape(QFrame::StyledPanel);
    m_fileName->setMinimumWidth(200);

    m_loop = numbered(new QPushButton(QStringLiteral("&Loop:")), ids::kLoop);
    // Toggling only recolours the count and enables the spinner. The checked state reaches the
    // settings in takeSettings.
    m_loop->setCheckable(true);
    m_loop->setToolTip(QStringLiteral("Loop Recording: multiple files are not gap-less"));
    m_loopCount = label(ids::kLoopCount, QString());
    m_loopCount->setMinimumWidth(30);
    // Each step is clamped to the settings' loop-count range in stepLoopCount.
    m_loopSpin = numbered(new SpinButton, ids::kLoopCountSpin);

    auto* layout = new QGridLayout;
    layout->addWidget(m_fileName, 0, 0, 1, 4);
    m_open = numbered(new QPushButton(QStringLiteral("Open")), ids::kOpen);
    layout->addWidget(m_open, 0, 4);
    layout->addWidget(m_loop, 1, 0);
    layout->addWidget(m_loopCount, 1, 1);
    layout->addWidget(m_loopSpin, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("files")), 1, 3);
    layout->setColumnStretch(3, 1);
    return groupBox(QStringLiteral("File"), layout);
}

QGroupBox* CTabDlgRecord::buildSizeGroup()
{
    auto* layout = new QHBoxLayout;
    m_recordingSize = numbered(new QSpinBox, ids::kRecordingSize);
    // The minimum of 1 keeps a limit of zero seconds or zero MBytes from being set.
    m_recordingSize->setRange(1, std::numeric_limits<int>::max());
    m_sizeTypeButtons = new QButtonGroup(this);
    auto* seconds = radio(ids::kSeconds, QStringLiteral("Seconds"));
    auto* megabytes = radio(ids::kMegabytes, QStringLiteral("MBytes"));
    // Id 0 means seconds and id 1 means MBytes. These ids are stored as recType, and followLimit
    // tests for id 1.
    m_sizeTypeButtons->addButton(seconds, 0);
    m_sizeTypeButtons->addButton(megabytes, 1);
    layout->addWidget(m_recordingSize);
    layout->addWidget(seconds);
    layout->addWidget(megabytes);
    return numbered(groupBox(QStringLiteral("Recording Size"), layout), ids::kRecordingSizeGroup);
}

QGroupBox* CTabDlgRecord::buildIndicatorGroup()
{
    auto* layout = new QGridLayout;
    int row = 0;
    const struct {
        int lampId;
        int captionId;
        const char* caption;
    } lamps[] = {{ids::kCarrierLamp, ids::kCarrierCaption, "Carrier Detect"}, {ids::kLockLamp, ids::kLockCaption, "Lock"}, {ids::kSyncLamp, ids::kSyncCaption, "Sync"}};
    // Each lamp row puts the LED in column 0 and its caption in column 1; the value rows below use
    // columns 1 and 2.
    for (const auto& lamp : lamps) {
        layout->addWidget(numbered(new core::CLedControl, lamp.lampId), row, 0);
        layout->addWidget(label(lamp.captionId, QString::fromLatin1(lamp.caption)), row++, 1);
    }
    // Values show "-" until the input is in sync.
    const struct {
        int captionId;
        const char* caption;
        int valueId;
    } values[] = {{ids::kBitrateCaption, "Bit rate [Mb/s]", ids::kBitrate},
                  {ids::kPacketSizeCaption, "Packet size", ids::kPacketSize},
                  {ids::kDataErrorsCaption, "Data Errors", ids::kDataErrors},
                  {ids::kSyncLossCaption, "Sync Loss", ids::kSyncLoss}};
    for (const auto& value : values) {
        layout->addWidget(label(value.captionId, QString::fromLatin1(value.caption)), row, 1);
        layout->addWidget(label(value.valueId, QStringLiteral("-")), row++, 2);
    }
    m_resetCounters = numbered(new QPushButton(QStringLiteral("x")), ids::kResetCounters);
    layout->addWidget(m_resetCounters, row++, 2);
    layout->addWidget(label(ids::kRfCaption, QStringLiteral("RF:")), row, 0);
    layout->addWidget(label(ids::kRfBitrateCaption, QStringLiteral("Bitrate")), row, 1);
    layout->addWidget(label(ids::kRfBitrate, QStringLiteral("0")), row++, 2);

    // Only showBitrate sets this red text, and it spans all three columns.
    auto* bitrateError = label(ids::kBitrateError, QString());
    bitrateError->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(bitrateError, row++, 0, 1, 3);
    auto* noPcr = label(ids::kNoPcr, QStringLiteral("No PCR found in the Transport stream !"));
    // displayTick shows the notice after kPcrTicks display ticks in a row without a PCR.
    noPcr->setVisible(false);
    layout->addWidget(noPcr, row++, 0, 1, 3);
    layout->setRowStretch(row, 1);
    return groupBox(QStringLiteral("Input Status"), layout);
}

QWidget* CTabDlgRecord::buildTransportRow()
{
    m_monitor = numbered(new QPushButton(QStringLiteral("II")), ids::kMonitor);
    m_monitor->setToolTip(QStringLiteral("Monitor input stream."));
    m_record = numbered(new QPushButton(QStringLiteral("Rec")), ids::kStart);
    m_stop = numbered(new QPushButton(QStringLiteral("[]")), ids::kStop);
    m_progress = numbered(new QProgressBar, ids::kProgress);
    // The range matches the percent that RecordLimit's check reports.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_record);
    layout->addWidget(m_monitor);
    layout->addWidget(m_stop);
    layout->addWidget(m_progress, 1);
    // followLimit finds these two labels by their control names and updates them.
    layout->addWidget(label(ids::kRecordedSize, QStringLiteral("0 MB")));
    layout->addWidget(label(ids::kRecordedTime, QStringLiteral("0:00:00")));
    return row;
}

QWidget* CTabDlgRecord::buildToolRow()
{
    m_disableAnalyzer = checkBox(ids::kDisableAnalyzer, QStringLiteral("Disable Analyzer"));

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Viewer, Ts Analyzer and HexEdit go through m_actions, which applyControlSet disables each
    // time.
    layout->addWidget(m_actions.add(ids::kViewer, QStringLiteral("Viewer")));
    layout->addWidget(m_actions.add(ids::kTsAnalyzer, QStringLiteral("Ts Analyzer")));
    // DVB over IP is a plain button so that dvbOverIp can refuse it while time stamping is on.
    auto* dvbOverIp = core::numbered(new QPushButton(QStringLiteral("DVB over IP")), ids::kDvbOverIp);
    connect(dvbOverIp, &QPushButton::clicked, this, &CTabDlgRecord::dvbOverIp);
    layout->addWidget(dvbOverIp);
    layout->addWidget(m_actions.add(ids::kHexEdit, QStringLiteral("HexEdit")));
    layout->addStretch();
    layout->addWidget(m_disableAnalyzer);
    return row;
}

QWidget* CTabDlgRecord::buildTrees()
{
    // The trees supply the decoder and buffer scope used by the whole page.
    m_trees = new core::AnalysisTrees;
    return m_trees;
}

void CTabDlgRecord::showSettings()
{
    m_fileName->setText(QFileInfo(m_settings.file).fileName());
    // The loop button's toggled signal is not yet connected when the constructor calls this, so
    // the count is shown explicitly below.
    m_loop->setChecked(m_settings.fileLoopEnable != 0);
    showLoopCount();
    // A recType that is neither 0 nor 1 has no button, and then no size type is checked.
    if (QAbstractButton* sizeType = m_sizeTypeButtons->button(m_settings.recType))
        sizeType->setChecked(true);
    m_recordingSize->setValue(m_settings.recSize);
    m_disableAnalyzer->setChecked(m_settings.disableAnalyzer != 0);
}

// The file and the loop count live in m_settings already, set by openFile and stepLoopCount, so
// only the widget-held values are copied back.
void CTabDlgRecord::takeSettings()
{
    m_settings.fileLoopEnable = m_loop->isChecked() ? 1 : 0;
    m_settings.recType = m_sizeTypeButtons->checkedId();
    m_settings.recSize = m_recordingSize->value();
    m_settings.disableAnalyzer = m_disableAnalyzer->isChecked() ? 1 : 0;
}

const CDecodeStream& CTabDlgRecord::decoder() const
{
    return m_trees->decoder();
}

core::BufferScope& CTabDlgRecord::bufferScope() const
{
    return m_trees->bufferScope();
}

// Leaving the page stops the timers, any capture and the thread, and clears the capture-running
// bit. Entering runs the steps below in order.
void CTabDlgRecord::activate(bool active)
{
    core::TabPage::activate(active);
    m_active = active;
    if (!active) {
        m_statusTimer.stop();
        m_displayTimer.stop();
        stop();
        m_engine->stopThread();
        setWordZeroBit(recordconfig::kCaptureRunning, false);
        return;
    }
    // m_kind comes from the board here, so the FPGA image loaded next matches the kind the board
    // was left in.
    takeBoardState();
    loadFpgaForKind();
    m_engine->stopThread();
    {
        // The kind group is only brought in line with m_kind. It is blocked so that neither
        // setKind nor any other slot runs from it.
        const QSignalBlocker quiet(m_kindButtons);
        m_kindButtons->button(static_cast<int>(m_kind))->setChecked(true);
    }
    enableTreesForKind();
    // The control set is applied before applyOptions, which reads the visible boxes and may load
    // the FPGA again.
    applyControlSet();
    applyOptions();
    {
        core::BoardLease lease;
        if (lease.valid())
            lease->InitBitrateFilter(100);
    }
    showScopeLegends();
    startTimers();
}

// The device info and registers are read first. The record word then loses the capture-running and
// cleared-at-activation bits and gains the set-at-activation and record-active bits, and the play
// word loses play-active.
void CTabDlgRecord::takeBoardState()
{
    core::BoardLease lease;
    if (!lease.valid())
        return;
    CQVBoard& board = *lease.board();
    board.GetDeviceInfo(&m_deviceInfo);
    board.GetRegisters();
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    {
        CQvRegisters registers(&board);
        QVREGISTRY& record = registers.registry();
        word0 = record.words[qvapi::kWordRecordConfig];
        word1 = record.words[qvapi::kWordPlayConfig];
        // When parallel outputs are on, the play word is rebuilt with this device's parallel clock
        // before it is written.
        if (word1 & engine::playconfig::kParallelOutputs)
            word1 = engine::playconfig::withParallelOutputs(word1, true, core::parallelClockOf(m_deviceInfo));
        record.words[qvapi::kWordRecordConfig] =
            (word0 & ~(recordconfig::kCaptureRunning | recordconfig::kClearedAtActivation)) |
            recordconfig::kSetAtActivation | recordconfig::kRecordActive;
        record.words[qvapi::kWordPlayConfig] = word1 & ~engine::playconfig::kPlayActive;
    }
    // The rewritten words go to the board, the counters restart, and the board's PID table is
    // marked in the decoder.
    board.UpdateRegisters(TRUE);
    board.ResetCounters();
    readPidTableIntoDecoder(board);

    // The boxes mirror word0 as it was read, before the rewrite, and word1 after the
    // parallel-clock adjustment.
    const struct {
        int id;
        bool on;
    } options[] = {{ids::kLoopThroughAsi, (word0 & recordconfig::kLoopThroughAsi) != 0},
                   {ids::kLoopReclocking, (word0 & recordconfig::kLoopReclocking) != 0},
                   {ids::kTimeStamping, (word0 & recordconfig::kTimeStamping) != 0},
                   {ids::kPidFiltering, (word0 & recordconfig::kPidFilter) != 0},
                   {ids::kExclusive, (word0 & recordconfig::kPidExclusive) != 0},
                   {ids::kFlywheel, (word0 & recordconfig::kFlywheel) != 0},
                   {ids::kSmpteIoProcessing, (word0 & recordconfig::kIoProcessing) != 0},
                   {ids::kPassThroughAsi, (word1 & engine::playconfig::kSerialOutput) != 0},
                   {ids::kPassThroughParallel, (word1 & engine::playconfig::kParallelOutputs) != 0},
                   {ids::kPassThroughParallel2, (word1 & engine::playconfig::kParallelOutputs) != 0}};
    for (const auto& option : options)
        findChild<QCheckBox*>(core::controlName(option.id))->setChecked(option.on);

    findChild<QCheckBox*>(core::controlName(ids::kLoopThroughAsi))->setText(QStringLiteral("Loop through"));
    m_kind = pageKindOf(engine::recordKindOf(word0));
    // Both blockers last to the end of the function and cover the two setChecked calls below.
    const QSignalBlocker quietInputs(m_inputButtons);
    const QSignalBlocker quietSelect(m_recordSelectButtons);
    m_inputButtons->button(static_cast<int>(engine::recordInputOf(word0)))->setChecked(true);
    // Only bit 17 is read back: the "Modulator" choice is made on the page, not taken from a board.
    m_recordSelectButtons->button((word0 & (1u << recordconfig::kRecordSelectShift)) != 0 ? 1 : 0)->setChecked(true);
}

// If the table cannot be read, the decoder is left as it is. Each PID read is marked with
// SetPidFilter(pid, 1), and PIDs marked earlier are not cleared here.
void CTabDlgRecord::readPidTableIntoDecoder(CQVBoard& board)
{
    const std::optional<std::vector<std::uint16_t>> table = engine::readPidTable(board);
    if (!table)
        return;
    CDecodeStream& decoder = m_trees->decoder();
    for (const std::uint16_t pid : *table)
        decoder.SetPidFilter(pid, 1);
}

void CTabDlgRecord::applyOptions()
{
    // Options change only while idle. During a capture the widgets may differ from the board until
    // the next idle call.
    if (m_engine->state() != RecordState::Idle)
        return;
    const auto checked = [this](int id) { return findChild<QCheckBox*>(core::controlName(id))->isChecked(); };
    // With no button checked, checkedId is -1 and becomes 0, the first button of each group.
    const auto input = static_cast<RecordInput>(std::max(m_inputButtons->checkedId(), 0));
    const unsigned recordSelect = static_cast<unsigned>(std::max(m_recordSelectButtons->checkedId(), 0));
    const bool loopThrough = checked(ids::kLoopThroughAsi);
    const bool pidFilter = checked(ids::kPidFiltering);
    // The lambda edits the register words under BoardRegisters and is written with Forced. Its
    // result decides whether the FPGA is loaded at the end.
    const bool board = BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
            m_deviceInfo = info;
            std::uint32_t word0 = registers.words[qvapi::kWordRecordConfig];
            // The kind is placed in word0 first and the input second.
            word0 = engine::withRecordInput(engine::withRecordKind(word0, streamKindOf(m_kind)), input);
            const auto set = [&word0](std::uint32_t bit, bool on) { word0 = on ? word0 | bit : word0 & ~bit; };
            set(recordconfig::kLoopThroughAsi, loopThrough);
            set(recordconfig::kLoopReclocking, checked(ids::kLoopReclocking));
            set(recordconfig::kTimeStamping, checked(ids::kTimeStamping));
            set(recordconfig::kPidFilter, pidFilter);
            set(recordconfig::kPidExclusive, checked(ids::kExclusive));
            // The select id is capped at 2 before shifting. For example, id 1 becomes 1 <<
            // kRecordSelectShift, and anything outside the mask is dropped.
            word0 = (word0 & ~recordconfig::kRecordSelectMask) |
                    ((std::min(recordSelect, 2u) << recordconfig::kRecordSelectShift) & recordconfig::kRecordSelectMask);
            registers.words[qvapi::kWordRecordConfig] = word0;
            std::uint32_t& word1 = registers.words[qvapi::kWordPlayConfig];
            word1 = checked(ids::kPassThroughAsi) ? word1 | engine::playconfig::kSerialOutput
                                                  : word1 & ~engine::playconfig::kSerialOutput;
            // storeRecordKind runs after word0 has been stored, so it sees the new kind.
            engine::storeRecordKind(registers);
        },
        BoardRegisters::Write::Forced);

    // The captions depend on the input, the kind, the card slot and the tuner of the device info
    // copied inside the change.
    const PassThroughCaptions captions =
        passThroughCaptions(input, streamKindOf(m_kind), core::hasCardSlot(m_deviceInfo), ownTunerOf(m_deviceInfo));
    auto* serial = findChild<QCheckBox*>(core::controlName(ids::kPassThroughAsi));
    auto* parallel = findChild<QCheckBox*>(core::controlName(ids::kPassThroughParallel));
    serial->setText(captions.serial);
    parallel->setText(captions.parallel);
    findChild<QCheckBox*>(core::controlName(ids::kPassThroughParallel2))->setText(captions.parallel2);
    m_inputButtons->button(static_cast<int>(RecordInput::ParallelLvds))->setText(captions.lvdsInput);
    // Membership goes by deviceType alone. Other types keep whatever enabled state the control set
    // gave both boxes.
    if (std::find(std::begin(kSharedLoopThroughTypes), std::end(kSharedLoopThroughTypes), m_deviceInfo.deviceType) !=
        std::end(kSharedLoopThroughTypes)) {
        // The looped-through input takes the output of its own interface.
        serial->setEnabled(!loopThrough || input != RecordInput::Serial);
        parallel->setEnabled(!loopThrough || input != RecordInput::ParallelLvds);
    }
    // The table is edited while the whole stream is seen.
    m_pidTable->setEnabled(!pidFilter && m_engine->state() == RecordState::Idle);
    // Every applied change loads the FPGA for the current kind again, even when only a box
    // changed.
    if (board)
        loadFpgaForKind();
}

// Both parallel boxes are set together and the bit is then written, with no check on the engine
// state.
void CTabDlgRecord::setParallelPassThrough(bool on)
{
    for (const int id : {ids::kPassThroughParallel, ids::kPassThroughParallel2})
        findChild<QCheckBox*>(core::controlName(id))->setChecked(on);
    BoardRegisters::change(
        [on](QVREGISTRY& registers, const _QVDEVICEINFO& info) {
            std::uint32_t& word1 = registers.words[qvapi::kWordPlayConfig];
            word1 = on ? engine::playconfig::withParallelOutputs(word1, true, core::parallelClockOf(info))
                       : word1 & ~engine::playconfig::kParallelOutputs;
        },
        BoardRegisters::Write::Forced);
}

// This forced write changes one bit of the record-config word. activate(false) also uses it to
// clear the capture-running bit.
void CTabDlgRecord::setWordZeroBit(std::uint32_t bit, bool on)
{
    BoardRegisters::change(
        [bit, on](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            std::uint32_t& word0 = registers.words[qvapi::kWordRecordConfig];
            word0 = on ? word0 | bit : word0 & ~bit;
        },
        BoardRegisters::Write::Forced);
}

bool CTabDlgRecord::loadFpgaForKind()
{
    // The timers are halted so that no tick polls the board during the load. restartTimers starts
    // them again only if the page is still active.
    stopTimers();
    const StreamFileKind kind = streamKindOf(m_kind);
    QString failure;
    const bool loaded = core::FpgaLoader::load(
        [kind](int deviceType) { return engine::recordFpgaMode(kind, deviceType); }, QStringLiteral("recordFpgaWait"),
        *m_dialogs, this, &failure);
    restartTimers();
    // While idle the status line keeps the text until the next capture or a load that succeeds.
    if (!loaded) {
        // The failure text is kept so that a later successful load knows to put the no-errors text
        // back.
        m_fpgaFailure = core::FpgaLoader::failureText(failure);
        diagnosticTrace("Record page: %s\n", m_fpgaFailure.toStdString().c_str());
        showStatus(m_fpgaFailure, true);
    } else if (!m_fpgaFailure.isEmpty()) {
        m_fpgaFailure.clear();
        showStatus(QString::fromLatin1(kNoErrorsText), false);
    }
    return loaded;
}

void CTabDlgRecord::showScopeLegends()
{
    core::BoardLease lease;
    if (!lease.valid())
        return;
    const engine::DriverFifos fifos = engine::readDriverFifos(*lease.board());
    // The legends are drawn only when the driver reports its FIFO sizes.
    if (fifos.known)
        core::showScopeLegends(m_trees->bufferScope(), fifos.recordRingSize, fifos.playTransferCapacity);
}

void CTabDlgRecord::applyControlSet()
{
    // The mode chooses one of the control set's four columns; on failure only a trace line is
    // written.
    if (!m_controls.applyForCurrentBoard(*this, mode()))
        diagnosticTrace("Record page: no board for the control set\n");
    m_actions.disable();
    updateButtons();
}

// For example, an idle SMPTE page gives 1. Monitoring or recording gives kModeRunning whatever the
// kind.
int CTabDlgRecord::mode() const
{
    return isRunning() ? kModeRunning : static_cast<int>(m_kind);
}

bool CTabDlgRecord::isRunning() const
{
    return m_engine->state() != RecordState::Idle;
}

// Record and Open need an idle engine. Monitor and reset stay enabled while monitoring, so the
// monitor button also ends monitoring. Stop is enabled only while recording.
void CTabDlgRecord::updateButtons()
{
    const RecordState state = m_engine->state();
    const bool idle = state == RecordState::Idle;
    const bool recordable = canRecord(m_deviceInfo) || m_deviceInfo.deviceType == QVDEMO;
    // Without a file the record button asks for one.
    m_record->setEnabled(recordable && idle);
    m_open->setEnabled(recordable && idle);
    m_resetCounters->setEnabled(recordable && state != RecordState::Recording);
    m_monitor->setEnabled(recordable && state != RecordState::Recording);
    m_stop->setEnabled(state == RecordState::Recording);
    const bool pidFilter = findChild<QCheckBox*>(core::controlName(ids::kPidFiltering))->isChecked();
    m_pidTable->setEnabled(idle && !pidFilter);
}

// A recording is stopped with stopRecording. Monitoring is stopped by calling monitor(), which
// toggles it off.
void CTabDlgRecord::stop()
{
    if (m_engine->state() == RecordState::Idle)
        return;
    if (m_engine->state() == RecordState::Recording) {
        stopRecording();
        return;
    }
    monitor();
}

void CTabDlgRecord::stopTimers()
{
    m_statusTimer.stop();
    m_displayTimer.stop();
}

void CTabDlgRecord::restartTimers()
{
    // Timers stay stopped while the page is inactive.
    if (m_active)
        startTimers();
}

void CTabDlgRecord::startTimers()
{
    m_statusTimer.start();
    m_displayTimer.start();
}

void CTabDlgRecord::setKind(Kind kind)
{
    // The kind cannot change during a capture, and choosing the current kind does nothing.
    if (isRunning() || kind == m_kind)
        return;
    m_kind = kind;
    // The control set for the new mode comes first. Then the analyzer is enabled for DVB only, the
    // trees follow, and the options are written, which may load the FPGA.
    applyControlSet();
    setAnalyzerOn(kind == Kind::Dvb);
    enableTreesForKind();
    applyOptions();
}

void CTabDlgRecord::setAnalyzerOn(bool on)
{
    m_engine->setAnalyzerOn(on);
}

void CTabDlgRecord::enableTreesForKind()
{
    // SMPTE and raw data have no programs or PIDs to analyse. The decoder empties the trees: it
    // holds their items and renders its empty lists again.
    const bool analysed = m_kind == Kind::Dvb;
    if (!analysed)
        m_trees->decoder().ResetListData(1, 1);
    m_trees->programTree().setEnabled(analysed);
    m_trees->pidTree().setEnabled(analysed);
}

// For example, a count already at the maximum stays there after a step of +1.
void CTabDlgRecord::stepLoopCount(int delta)
{
    m_settings.fileLoopCnt = std::clamp(m_settings.fileLoopCnt + delta, RecordSettings::kFileLoopCntMin,
                                         RecordSettings::kFileLoopCntMax);
    showLoopCount();
}

void CTabDlgRecord::showLoopCount()
{
    const bool on = m_loop->isChecked();
    m_loopCount->setText(QString::number(m_settings.fileLoopCnt));
    // The count shows either way; blue and an enabled spinner mark that looping is on.
    m_loopCount->setStyleSheet(on ? QStringLiteral("color: blue") : QStringLiteral("color: grey"));
    m_loopSpin->setEnabled(on);
}

void CTabDlgRecord::openFile()
{
    // Only recording blocks a new file; a monitoring run may keep going with the old path.
    if (m_engine->state() == RecordState::Recording)
        return;
    // The dialog opens in the previous file's folder, or in its default place when no file is set.
    const QString directory = m_settings.file.isEmpty() ? QString() : QFileInfo(m_settings.file).absolutePath();
    const std::unique_ptr<QFileDialog> dialog =
        core::makeStreamFileDialog(streamKindOf(m_kind), core::StreamFilePurpose::Save, directory, this);
    const QString chosen = m_dialogs->chooseFile(*dialog);
    // An empty result is a cancel and leaves the current file unchanged.
    if (chosen.isEmpty())
        return;
    m_settings.file = chosen;
    m_fileName->setText(QFileInfo(chosen).fileName());
    core::StationSettings store;
    // The file is stored at once, while the other settings are written only in the destructor.
    store.writeString(QString::fromLatin1(RecordSettings::kSection), QStringLiteral("File"), chosen);
    updateButtons();
}

// The registers are refreshed, and the input packet size in the status word is combined with the
// kind and the time-stamping box.
int CTabDlgRecord::recordedPacketSize(CQVBoard& board) const
{
    board.GetRegisters();
    std::uint32_t status = 0;
    {
        CQvRegisters registers(&board);
        status = registers.registry().words[qvapi::kWordStatusError];
    }
    const bool timeStamping = findChild<QCheckBox*>(core::controlName(ids::kTimeStamping))->isChecked();
    return engine::recordedPacketSize(streamKindOf(m_kind), recordstatus::inputPacketSize(status), timeStamping);
}

bool CTabDlgRecord::cardMissing(CQVBoard& board) const
{
    // Only boards with a card slot and the LVDS input are checked; for others no registers are
    // read.
    if (!core::hasCardSlot(m_deviceInfo) || m_inputButtons->checkedId() != static_cast<int>(RecordInput::ParallelLvds))
        return false;
    board.GetRegisters();
    CQvRegisters registers(&board);
    return (registers.registry().words[qvapi::kWordStatusError] & recordstatus::kCardPresent) == 0;
}

void CTabDlgRecord::record()
{
    if (m_engine->state() == RecordState::Recording)
        return;
    // A missing input choice is refused before any file or board work.
    if (m_inputButtons->checkedId() < 0) {
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(kNoInputText));
        return;
    }
    // Cancel in the file dialog ends the start here.
    if (m_settings.file.isEmpty()) {
        openFile();
        if (m_settings.file.isEmpty())
            return;
    }
    // The other tabs are disabled before the board is leased. Each failure below sets m_refresh so
    // that refresh enables them again.
    setOtherTabsEnabled(false);
    m_progress->setValue(0);
    // The start time and counters restart here, so followLimit measures this run from zero.
    m_startTick = std::chrono::steady_clock::now();
    m_lastTenth = 0;
    m_fileIndex = 0;

    core::BoardLease lease;
    if (!lease.valid()) {
        m_dialogs->show(this, QMessageBox::Critical, QString::fromLatin1(CRecordThread::kFileNotOpenedText));
        m_refresh = true;
        return;
    }
    CQVBoard& board = *lease.board();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Monitoring is stopped on the same lease before the file run starts.
    if (m_engine->state() == RecordState::Monitoring)
        m_engine->stopCapture(board);
    const bool analyzerOn = m_kind == Kind::Dvb && !m_disableAnalyzer->isChecked();
    setAnalyzerOn(analyzerOn);
    // When the analyzer is disabled for a DVB recording, the trees are emptied and greyed. refresh
    // turns the analyzer back on afterwards.
    if (m_kind == Kind::Dvb && !analyzerOn) {
        m_trees->decoder().ResetListData(1, 1);
        m_trees->programTree().setEnabled(false);
        m_trees->pidTree().setEnabled(false);
    }
    keepTimeStampsOffTheNetwork();
    // The card is checked before the start, but the warning waits until the wait cursor has been
    // restored.
    const bool noCard = cardMissing(board);
    // A negative packet size is passed on as 0.
    m_engine->setPacketSize(static_cast<unsigned>(std::max(recordedPacketSize(board), 0)));
    engine::recordFifoResetStrobe(board, kFifoResetHold);
    // The file index is passed only when looping; -1 means a single file.
    const bool started =
        m_engine->startFile(board, m_settings.file.toStdString(), m_loop->isChecked() ? m_fileIndex : -1);
    // The counters are reset whether or not the start succeeded.
    board.ResetCounters();
    QApplication::restoreOverrideCursor();
    if (noCard)
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(kNoCardText));
    if (!started) {
        QString text = QString::fromStdString(m_engine->message());
        // A non-zero lastError is added as its strerror text on a second line.
        if (m_engine->lastError() != 0)
            text += QStringLiteral("\n%1").arg(QString::fromLocal8Bit(std::strerror(m_engine->lastError())));
        m_dialogs->show(this, QMessageBox::Critical, text);
        m_refresh = true;
        refresh();
        return;
    }
    if (!m_engine->warning().empty())
        m_dialogs->show(this, QMessageBox::Warning, QString::fromStdString(m_engine->warning()));
    // Clearing the remembered status makes the next showStatusText redraw the label.
    m_shownStatus.clear();
    // The control set is applied now that the engine is running, so the running mode is used.
    applyControlSet();
}

void CTabDlgRecord::stopRecording()
{
    if (m_engine->state() != RecordState::Recording)
        return;
    {
        // Without a board, only the thread is stopped.
        core::BoardLease lease;
        if (lease.valid())
            m_engine->stopFile(*lease.board());
        else
            m_engine->stopThread();
    }
    // The end message and refresh come right away, not on the next tick.
    m_progress->setValue(0);
    showEndMessage();
    m_refresh = true;
    refresh();
}

void CTabDlgRecord::monitor()
{
    core::BoardLease lease;
    if (!lease.valid())
        return;
    CQVBoard& board = *lease.board();
    // A second press while monitoring ends the capture, shows any end message, restores the idle
    // control set and tabs, and writes the options that were held back during monitoring.
    if (m_engine->state() == RecordState::Monitoring) {
        m_engine->stopCapture(board);
        showEndMessage();
        applyControlSet();
        setOtherTabsEnabled(true);
        applyOptions();
        return;
    }
    // Monitor does nothing while recording.
    if (m_engine->state() != RecordState::Idle)
        return;
    if (cardMissing(board))
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(kNoCardText));
    keepTimeStampsOffTheNetwork();
    setOtherTabsEnabled(false);
    setAnalyzerOn(m_kind == Kind::Dvb);
    // As with record(), the FIFO reset strobe is held before the capture starts.
    engine::recordFifoResetStrobe(board, kFifoResetHold);
    if (!m_engine->startCapture(board, m_settings.file.toStdString())) {
        m_dialogs->show(this, QMessageBox::Critical, QString::fromStdString(m_engine->message()));
        // A failed start has not changed the mode, so only the tabs need enabling again.
        setOtherTabsEnabled(true);
        return;
    }
    if (!m_engine->warning().empty())
        m_dialogs->show(this, QMessageBox::Warning, QString::fromStdString(m_engine->warning()));
    m_shownStatus.clear();
    applyControlSet();
}

void CTabDlgRecord::openPidTable()
{
    // The table can be opened only while idle.
    if (m_engine->state() != RecordState::Idle)
        return;
    int capacity = 0;
    {
        core::BoardLease lease;
        if (!lease.valid())
            return;
        readPidTableIntoDecoder(*lease.board());
        CQvRegisters registers(lease.board());
        // The capacity is the low 16 bits of the PID table size word.
        capacity = static_cast<int>(registers.registry().words[qvapi::kWordPidTableSize] & 0xFFFF);
    }
    // The first lease ends before the modal dialog, and a new lease is taken to write the result.
    CPidTblDlg dialog(m_trees->decoder(), capacity, this);
    if (m_dialogs->run(dialog) != QDialog::Accepted)
        return;
    core::BoardLease lease;
    // A missing board and a failed write both give the same error.
    if (!lease.valid() || !engine::writePidTable(*lease.board(), dialog.pidsToWrite()))
        m_dialogs->show(this, QMessageBox::Critical,
                        QStringLiteral("The PID table could not be written to the device."));
    // After an accepted dialog the decoder display is redrawn, even when the write failed.
    m_trees->decoder().UpdateDisplay(1, 1);
}

void CTabDlgRecord::showEndMessage()
{
    // An empty end message leaves the status line as it is.
    const std::string why = m_engine->endMessage();
    if (why.empty())
        return;
    m_status->setText(QString::fromStdString(why));
    m_status->setStyleSheet(QStringLiteral("color: red;"));
    // Storing the text makes showStatusText keep it while idle, until the next capture clears it.
    m_shownStatus = m_status->text();
    m_dialogs->show(this, QMessageBox::Warning, QString::fromStdString(why));
}

void CTabDlgRecord::endCapture()
{
    // The thread ended by itself: the device went or the file could not be written.
    {
        // Without a board, only the thread is stopped. m_refresh lets statusTick restore the idle
        // page in the same tick.
        core::BoardLease lease;
        if (lease.valid())
            m_engine->stopCapture(*lease.board());
        else
            m_engine->stopThread();
    }
    m_progress->setValue(0);
    showEndMessage();
    m_refresh = true;
}

void CTabDlgRecord::refresh()
{
    // The flag is cleared first, so a nested request is not lost.
    m_refresh = false;
    // record() turns the analyzer off when Disable Analyzer is checked, so it is turned back on
    // here.
    if (m_kind == Kind::Dvb && m_disableAnalyzer->isChecked()) {
        setAnalyzerOn(true);
        m_trees->programTree().setEnabled(true);
        m_trees->pidTree().setEnabled(true);
    }
    applyControlSet();
    setOtherTabsEnabled(true);
}

void CTabDlgRecord::statusTick()
{
    // refresh runs before and after the thread-end check, so an end found in this tick is handled
    // in the same tick.
    if (m_refresh)
        refresh();
    if (m_engine->threadEnded())
        endCapture();
    if (m_refresh)
        refresh();

    core::BoardLease lease;
    if (!lease.valid())
        return;
    CQVBoard& board = *lease.board();
    findChild<QLabel*>(core::controlName(ids::kRfBitrate))->setText(QString::number(board.GetDVBSOurceRfBitrate()));
    board.GetRegisters();
    std::uint32_t status = 0;
    std::uint32_t fifoUsage = 0;
    {
        CQvRegisters registers(&board);
        status = registers.registry().words[qvapi::kWordStatusError];
        fifoUsage = registers.registry().words[qvapi::kWordRecordFifoUsage];
    }
    const recordstatus::InputLamps lamps = recordstatus::inputLamps(status);
    // The limit is checked only while recording, and the carrier state is passed on to it.
    if (m_engine->state() == RecordState::Recording)
        followLimit(board, lamps.carrier);

    findChild<core::CLedControl*>(core::controlName(ids::kCarrierLamp))->setState(lamps.carrier ? core::CLedControl::State::Green : core::CLedControl::State::Red);
    findChild<core::CLedControl*>(core::controlName(ids::kLockLamp))->setState(lamps.lock ? core::CLedControl::State::Green : core::CLedControl::State::Red);
    findChild<core::CLedControl*>(core::controlName(ids::kSyncLamp))->setState(lamps.sync ? core::CLedControl::State::Green : core::CLedControl::State::Red);
    showStatusText(status);

    const auto value = [this](int id) { return findChild<QLabel*>(core::controlName(id)); };
    // The counters are read only while the input is in sync. A packet size of 0 shows as "~~~",
    // and without sync all three show "-".
    if (lamps.sync) {
        value(ids::kDataErrors)->setText(QString::number(board.GetErrorCount()));
        value(ids::kSyncLoss)->setText(QString::number(board.GetSyncCount()));
        const int size = recordstatus::inputPacketSize(status);
        value(ids::kPacketSize)->setText(size != 0 ? QString::number(size) : QStringLiteral("~~~"));
    } else {
        for (const int id : {ids::kDataErrors, ids::kSyncLoss, ids::kPacketSize})
            value(id)->setText(QStringLiteral("-"));
    }
    showBitrate(board, lamps.sync);

    const engine::DriverFifos fifos = engine::readDriverFifos(board);
    if (fifos.known) {
        // part is scaled to full and capped at whole; a whole of 0 gives 0. For example, 300 of
        // 1000 at full 250 gives 75.
        const auto level = [](std::uint64_t part, std::uint64_t whole, int full) {
            return whole == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(part, whole) * full / whole);
        };
        // The device FIFO is scaled to 250, while the two driver FIFOs use BufferScope::kFull.
        m_trees->bufferScope().addSample({level(fifos.recordRingFill, fifos.recordRingSize, core::BufferScope::kFull),
                                          level(fifoUsage, kDeviceFifoBytes, 250),
                                          level(fifos.playInFlight, fifos.playTransferCapacity, core::BufferScope::kFull)});
    }
    // Non-DVB kinds, and inputs without sync, report a packet size of 0.
    const int packetSize = lamps.sync && m_kind == Kind::Dvb ? recordstatus::inputPacketSize(status) : 0;
    // The smoothed rate, one sample per tick: the sender paces by it, and the raw measurement
    // moves from one interval to the next.
    const std::uint32_t inputBitrate = board.GetInputBitrate();
    for (engine::StreamForwarder* forwarder : {m_forwarders.viewer, m_forwarders.analyzer, m_forwarders.sender})
        if (forwarder)
            forwarder->setStreamFormat(inputBitrate, packetSize);
}

void CTabDlgRecord::followLimit(CQVBoard& board, bool carrier)
{
    // Tenths are counted from m_startTick. For example, 12.34 s elapsed is 1234 ms, which gives
    // 123 tenths.
    const auto elapsed = std::chrono::steady_clock::now() - m_startTick;
    const auto tenths = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100);
    // The work runs at most once for each new tenth.
    if (tenths == m_lastTenth)
        return;
    m_lastTenth = tenths;
    const std::uint64_t written = m_engine->bytesWritten();
    findChild<QLabel*>(core::controlName(ids::kRecordedTime))->setText(hoursMinutesSeconds(tenths));
    findChild<QLabel*>(core::controlName(ids::kRecordedSize))
        ->setText(QStringLiteral("%1 MB").arg(written / engine::RecordLimit::kMiB));
    // Id 1 selects MBytes; any other id, including -1, selects seconds.
    const engine::RecordLimit limit(m_sizeTypeButtons->checkedId() == 1 ? engine::RecordLimitKind::MBytes
                                                                        : engine::RecordLimitKind::Seconds,
                                    static_cast<std::uint32_t>(m_recordingSize->value()));
    const engine::RecordProgress progress = limit.check(tenths, written, carrier);
    m_progress->setValue(progress.percent);
    if (!progress.passed)
        return;
    // Without looping, reaching the limit ends the recording.
    if (!m_loop->isChecked()) {
        stopRecording();
        return;
    }
    // A fresh index is built from the loop count and advanced to the current position, so the next
    // advance gives the file that follows.
    engine::LoopFileIndex index(m_settings.fileLoopCnt);
    for (int i = 0; i < m_fileIndex; ++i)
        index.advance();
    m_fileIndex = index.advance();
    // The clock restarts, so the limit applies to each file separately.
    m_startTick = std::chrono::steady_clock::now();
    m_lastTenth = 0;
    if (!m_engine->nextLoopFile(board, m_settings.file.toStdString(), m_fileIndex, kFifoResetHold)) {
        // A write failure reports the end message. Other failures report the message plus any
        // strerror text.
        QString text = m_engine->lastEnd() == RecordEnd::WriteFailed ? QString::fromStdString(m_engine->endMessage())
                                                                      : QString::fromStdString(m_engine->message());
        if (m_engine->lastEnd() != RecordEnd::WriteFailed && m_engine->lastError() != 0)
            text += QStringLiteral("\n%1").arg(QString::fromLocal8Bit(std::strerror(m_engine->lastError())));
        m_dialogs->show(this, QMessageBox::Critical, text);
        m_progress->setValue(0);
        // The page is restored on the next status tick.
        m_refresh = true;
        return;
    }
    // The counters restart for each new file.
    board.ResetCounters();
}

void CTabDlgRecord::showStatusText(std::uint32_t statusWord)
{
    QString text = QString::fromLatin1(kNoErrorsText);
    bool error = false;
    // While running, overflow takes precedence over a bitrate that is too high.
    if (m_engine->state() != RecordState::Idle) {
        if (statusWord & recordstatus::kOverflow) {
            text = QStringLiteral("Overflow");
            error = true;
        } else if (statusWord & recordstatus::kBitrateTooHigh) {
            text = QStringLiteral("Input bitrate to high");
            error = true;
        }
    } else if (!m_shownStatus.isEmpty() && m_shownStatus != text) {
        // Idle: a message of the last capture stays until the next one starts.
        return;
    }
    showStatus(text, error);
}

void CTabDlgRecord::showStatus(const QString& text, bool error)
{
    // Repeating the same text is skipped, so the stylesheet is not set again on every tick.
    if (text == m_shownStatus)
        return;
    m_shownStatus = text;
    m_status->setText(text);
    m_status->setStyleSheet(error ? QStringLiteral("color: red;") : QStringLiteral("color: green;"));
}

void CTabDlgRecord::showBitrate(CQVBoard& board, bool sync)
{
    auto* bitrateText = findChild<QLabel*>(core::controlName(ids::kBitrate));
    // The raw rate is shown in Mb/s with three decimals; for example, 38,015,000 shows as
    // "38.015".
    const std::uint32_t bitrate = board.GetRawInputBitrate();
    if (!sync || bitrate == 0)
        bitrateText->setText(QStringLiteral("-"));
    else
        bitrateText->setText(QString::asprintf("%.3f", bitrate / 1'000'000.0));

    auto* errorText = findChild<QLabel*>(core::controlName(ids::kBitrateError));
    // A box counts only when it is both visible in the current control set and checked.
    const auto shownAndChecked = [this](int id) {
        auto* box = findChild<QCheckBox*>(core::controlName(id));
        return box->isVisible() && box->isChecked();
    };
    // One message at a time; each stays until the bitrate is back within its output's limit.
    int shown = m_bitrateErrorShown;
    // The serial check comes before the parallel one, so the serial text wins when both apply. For
    // example, 217 Mb/s gives 214, 215 Mb/s keeps it, and 213 Mb/s clears it.
    if (shown == 214 && bitrate <= kSerialLimit)
        shown = 0;
    if (shown == 108 && bitrate <= kParallelLimit)
        shown = 0;
    if (shown == 0 && shownAndChecked(ids::kPassThroughAsi) && bitrate > kSerialShownAbove)
        shown = 214;
    if (shown == 0 && shownAndChecked(ids::kPassThroughParallel) && bitrate > kParallelLimit)
        shown = 108;
    // The label is written only when the marker changes.
    if (shown != m_bitrateErrorShown) {
        m_bitrateErrorShown = shown;
        errorText->setText(shown == 214   ? QString::fromLatin1(kSerialBitrateText)
                           : shown == 108 ? QString::fromLatin1(kParallelBitrateText)
                                          : QString());
    }
}

void CTabDlgRecord::displayTick()
{
    auto* notice = findChild<QLabel*>(core::controlName(ids::kNoPcr));
    // Outside a running DVB capture with the analyzer on, the countdown resets and the notice
    // hides.
    const bool analysing = m_engine->isRunning() && m_engine->analyzerOn() && m_kind == Kind::Dvb;
    if (!analysing) {
        m_pcrCountdown = kPcrTicks;
        notice->setVisible(false);
        return;
    }
    CDecodeStream& decoder = m_trees->decoder();
    decoder.UpdateDisplay(1, 1);
    // A found PCR refills the countdown; otherwise it drops by one per tick. With kPcrTicks 4, the
    // notice shows after four ticks in a row without a PCR.
    if (decoder.FoundPCR() != 0)
        m_pcrCountdown = kPcrTicks;
    else if (m_pcrCountdown > 0)
        --m_pcrCountdown;
    notice->setVisible(m_pcrCountdown == 0);
}

void CTabDlgRecord::keepTimeStampsOffTheNetwork()
{
    // Nothing is stopped while time stamping is off.
    if (!findChild<QCheckBox*>(core::controlName(ids::kTimeStamping))->isChecked())
        return;
    // The callback may be unset. A true result shows the refusal text as a warning.
    if (m_stopDvbIpOutput && m_stopDvbIpOutput())
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(kDvbIpRefusedText));
}

void CTabDlgRecord::dvbOverIp()
{
    // DVB over IP is refused with the same text while time stamping is on; otherwise the request
    // goes out as a signal.
    if (findChild<QCheckBox*>(core::controlName(ids::kTimeStamping))->isChecked()) {
        m_dialogs->show(this, QMessageBox::Warning, QString::fromLatin1(kDvbIpRefusedText));
        return;
    }
    emit dvbOverIpRequested();
}

}  // namespace zem::recording
