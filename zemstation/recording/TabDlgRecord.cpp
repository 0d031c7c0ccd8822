#include "zemstation/recording/TabDlgRecord.h"

#include "engine/DiagnosticTrace.h"
#include "zemstation/recording/RecordControlIds.h"
#include "zemstation/recording/SpinButton.h"
#include "zemstation/shell/core/AnalysisTrees.h"
#include "zemstation/shell/core/LedControl.h"
#include "zemstation/shell/core/NumberedControl.h"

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
#include <limits>

namespace zem::recording {

namespace {

using shell::checkBox;
using shell::label;
using shell::numbered;
using shell::radio;

// Three radio buttons numbered ids[i] with captions[i], in a group whose ids are 0, 1, 2.
QButtonGroup* radioGroup(QObject* owner, QBoxLayout& layout, const int (&ids)[3], const char* const (&captions)[3])
{
    auto* group = new QButtonGroup(owner);
    for (int i = 0; i < 3; ++i) {
        auto* button = radio(ids[i], QString::fromLatin1(captions[i]));
        group->addButton(button, i);
        layout.addWidget(button);
    }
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

CTabDlgRecord::CTabDlgRecord(Kind kind, QWidget* parent) : shell::TabPage(parent), m_kind(kind)
{
    setObjectName(shell::dialogName(kDialogId));
    shell::StationSettings store;
    m_settings = RecordSettings::read(store);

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
    page->addWidget(label(ids::kStatus, QStringLiteral("No errors detected")));
    page->addWidget(buildToolRow());
    page->addWidget(buildTrees(), 1);

    m_kindButtons->button(static_cast<int>(m_kind))->setChecked(true);
    showSettings();
    enableTreesForKind();

    connect(m_kindButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setKind(static_cast<Kind>(id));
    });
    connect(m_loop, &QPushButton::toggled, this, &CTabDlgRecord::showLoopCount);
    connect(m_loopSpin, &SpinButton::stepped, this, &CTabDlgRecord::stepLoopCount);
    m_actions.disable();
}

CTabDlgRecord::~CTabDlgRecord()
{
    stop();
    takeSettings();
    shell::StationSettings store;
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
    m_kindButtons = radioGroup(this, *layout, {ids::kKindDvb, ids::kKindSmpte, ids::kKindRaw}, {"&DVB", "SMPTE", "Raw Data"});
    layout->addStretch();
    return groupBox(QStringLiteral("Kind"), layout);
}

QGroupBox* CTabDlgRecord::buildRecordSelectGroup()
{
    auto* layout = new QVBoxLayout;
    m_recordSelectButtons = radioGroup(this, *layout, {ids::kSelectInput, ids::kSelectPidFiltered, ids::kSelectModulator}, {"Input", "PID Filterred", "Modulator"});
    layout->addStretch();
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
    layout->addWidget(checkBox(ids::kPassThroughParallel2, QStringLiteral("&Pass Through Parallel")), 2, 1);
    return groupBox(QStringLiteral("Loop-through and conversion"), layout);
}

QGroupBox* CTabDlgRecord::buildPidFilterGroup()
{
    auto* layout = new QVBoxLayout;
    layout->addWidget(checkBox(ids::kPidFiltering, QStringLiteral("Enable PID &Filtering")));
    layout->addWidget(checkBox(ids::kExclusive, QStringLiteral("&Exclusive")));
    layout->addWidget(m_actions.add(ids::kPidTable, QStringLiteral("P&ID Table")));
    layout->addStretch();
    return groupBox(QStringLiteral("PID Filter"), layout);
}

QGroupBox* CTabDlgRecord::buildFileGroup()
{
    m_fileName = label(ids::kFileName, QString());
    m_fileName->setFrameShape(QFrame::StyledPanel);
    m_fileName->setMinimumWidth(200);

    m_loop = numbered(new QPushButton(QStringLiteral("&Loop:")), ids::kLoop);
    m_loop->setCheckable(true);
    m_loop->setToolTip(QStringLiteral("Loop Recording: multiple files are not gap-less"));
    m_loopCount = label(ids::kLoopCount, QString());
    m_loopCount->setMinimumWidth(30);
    m_loopSpin = numbered(new SpinButton, ids::kLoopCountSpin);

    auto* layout = new QGridLayout;
    layout->addWidget(m_fileName, 0, 0, 1, 4);
    layout->addWidget(m_actions.add(ids::kOpen, QStringLiteral("Open")), 0, 4);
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
    m_recordingSize->setRange(1, std::numeric_limits<int>::max());
    m_sizeTypeButtons = new QButtonGroup(this);
    auto* seconds = radio(ids::kSeconds, QStringLiteral("Seconds"));
    auto* megabytes = radio(ids::kMegabytes, QStringLiteral("MBytes"));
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
    for (const auto& lamp : lamps) {
        layout->addWidget(numbered(new shell::CLedControl, lamp.lampId), row, 0);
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
    layout->addWidget(m_actions.add(ids::kResetCounters, QStringLiteral("x")), row++, 2);
    layout->addWidget(label(ids::kRfCaption, QStringLiteral("RF:")), row, 0);
    layout->addWidget(label(ids::kRfBitrateCaption, QStringLiteral("Bitrate")), row, 1);
    layout->addWidget(label(ids::kRfBitrate, QStringLiteral("0")), row++, 2);

    auto* bitrateError = label(ids::kBitrateError, QString());
    bitrateError->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(bitrateError, row++, 0, 1, 3);
    auto* noPcr = label(ids::kNoPcr, QStringLiteral("No PCR found in the Transport stream !"));
    noPcr->setVisible(false);
    layout->addWidget(noPcr, row++, 0, 1, 3);
    layout->setRowStretch(row, 1);
    return groupBox(QStringLiteral("Input Status"), layout);
}

QWidget* CTabDlgRecord::buildTransportRow()
{
    auto* monitor = m_actions.add(ids::kMonitor, QStringLiteral("II"));
    monitor->setToolTip(QStringLiteral("Monitor input stream."));
    auto* progress = numbered(new QProgressBar, ids::kProgress);
    progress->setRange(0, 100);
    progress->setValue(0);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_actions.add(ids::kStart, QStringLiteral("Rec")));
    layout->addWidget(monitor);
    layout->addWidget(m_actions.add(ids::kStop, QStringLiteral("[]")));
    layout->addWidget(progress, 1);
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
    layout->addWidget(m_actions.add(ids::kViewer, QStringLiteral("Viewer")));
    layout->addWidget(m_actions.add(ids::kTsAnalyzer, QStringLiteral("Ts Analyzer")));
    layout->addWidget(m_actions.add(ids::kDvbOverIp, QStringLiteral("DVB over IP")));
    layout->addWidget(m_actions.add(ids::kHexEdit, QStringLiteral("HexEdit")));
    layout->addStretch();
    layout->addWidget(m_disableAnalyzer);
    return row;
}

QWidget* CTabDlgRecord::buildTrees()
{
    m_trees = new shell::AnalysisTrees;
    return m_trees;
}

void CTabDlgRecord::showSettings()
{
    m_fileName->setText(QFileInfo(m_settings.file).fileName());
    m_loop->setChecked(m_settings.fileLoopEnable != 0);
    showLoopCount();
    if (QAbstractButton* sizeType = m_sizeTypeButtons->button(m_settings.recType))
        sizeType->setChecked(true);
    m_recordingSize->setValue(m_settings.recSize);
    m_disableAnalyzer->setChecked(m_settings.disableAnalyzer != 0);
}

void CTabDlgRecord::takeSettings()
{
    m_settings.fileLoopEnable = m_loop->isChecked() ? 1 : 0;
    m_settings.recType = m_sizeTypeButtons->checkedId();
    m_settings.recSize = m_recordingSize->value();
    m_settings.disableAnalyzer = m_disableAnalyzer->isChecked() ? 1 : 0;
}

void CTabDlgRecord::applyControlSet()
{
    if (!m_controls.applyForCurrentBoard(*this, mode()))
        diagnosticTrace("Record page: no board for the control set\n");
    m_actions.disable();
}

int CTabDlgRecord::mode() const
{
    return isRunning() ? kModeRunning : static_cast<int>(m_kind);
}

bool CTabDlgRecord::isRunning() const
{
    // Nothing is monitored or recorded until the capture thread is part of the page.
    return false;
}

void CTabDlgRecord::stop()
{
    // Without a capture there is nothing to stop.
}

void CTabDlgRecord::stopTimers()
{
    // The status timers arrive with the capture; nothing polls yet.
}

void CTabDlgRecord::restartTimers()
{
    // See stopTimers.
}

void CTabDlgRecord::setKind(Kind kind)
{
    if (isRunning() || kind == m_kind)
        return;
    m_kind = kind;
    enableTreesForKind();
    applyControlSet();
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
    m_loopCount->setStyleSheet(on ? QStringLiteral("color: blue") : QStringLiteral("color: grey"));
    m_loopSpin->setEnabled(on);
}

}  // namespace zem::recording
