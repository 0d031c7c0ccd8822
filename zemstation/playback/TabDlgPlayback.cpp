#include "zemstation/playback/TabDlgPlayback.h"

#include "engine/DiagnosticTrace.h"
#include "engine/FileInformationTree.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/shell/core/AnalysisTrees.h"
#include "zemstation/shell/core/NumberedControl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zem::playback {

using engine::FileInformationTree;
using engine::StreamFileKind;
using shell::checkBox;
using shell::label;
using shell::numbered;
using shell::radio;

namespace {

constexpr int kPermille = 1000;
// "D&efault" falls back to this when there is no measured bitrate.
constexpr unsigned kFallbackBitrate = 40'000'000;

// Bitrates and burst sizes are typed as unsigned decimal numbers; their ranges are checked by the
// bitrate validation, which colours rather than refuses.
QLineEdit* numberEdit(int id, QObject* owner)
{
    auto* edit = numbered(new QLineEdit, id);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), owner));
    return edit;
}

}  // namespace

CTabDlgPlayback::CTabDlgPlayback(QWidget* parent) : shell::TabPage(parent)
{
    setObjectName(shell::dialogName(kDialogId));
    shell::StationSettings store;
    m_settings = PlaySettings::read(store);
    // A file that brought the station down while it was examined or played is not opened again.
    if (m_settings.playInvalidFile != 0)
        m_settings.file.clear();

    auto* settingsColumns = new QGridLayout;
    settingsColumns->addWidget(buildOutputGroup(), 0, 0);
    settingsColumns->addWidget(buildKindGroup(), 0, 1);
    settingsColumns->addWidget(buildPacketSizeGroup(), 0, 2);
    settingsColumns->addWidget(buildAdaptationGroup(), 1, 0);
    settingsColumns->addWidget(buildBitrateGroup(), 1, 1, 1, 2);

    auto* status = label(ids::kStatus, QStringLiteral("No errors detected"));

    auto* page = new QVBoxLayout(this);
    page->addWidget(buildSourceGroup());
    page->addLayout(settingsColumns);
    page->addWidget(buildTransportRow());
    page->addWidget(status);
    page->addWidget(buildToolRow());
    page->addWidget(buildTrees(), 1);

    showSettings();
    applyAdaptations();
    enableSourceControls();
    enableTreesForKind();

    connect(m_kindButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setKind(static_cast<StreamFileKind>(id));
    });
    connect(m_sourceButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            enableSourceControls();
    });
    m_actions.disable();
}

CTabDlgPlayback::~CTabDlgPlayback()
{
    stop();
    takeSettings();
    m_settings.playInvalidFile = 0;
    shell::StationSettings store;
    m_settings.write(store);
}

QGroupBox* CTabDlgPlayback::buildSourceGroup()
{
    m_fileName = label(ids::kFileName, QString());
    m_fileName->setFrameShape(QFrame::StyledPanel);
    m_fileName->setMinimumWidth(240);

    auto* file = radio(ids::kFileSource, QStringLiteral("File"));
    auto* network = radio(ids::kNetworkSource, QStringLiteral("Network"));
    m_sourceButtons = new QButtonGroup(this);
    m_sourceButtons->addButton(file, 0);
    m_sourceButtons->addButton(network, 1);

    m_protocol = numbered(new QComboBox, ids::kNetworkProtocol);
    m_protocol->addItems({QStringLiteral("UDP"), QStringLiteral("RTP")});
    m_port = numbered(new QSpinBox, ids::kNetworkPort);
    m_port->setRange(0, shell::kPortMax);

    auto* layout = new QGridLayout;
    layout->addWidget(file, 0, 0);
    layout->addWidget(m_fileName, 0, 1, 1, 3);
    layout->addWidget(m_actions.add(ids::kOpen, QStringLiteral("Open")), 0, 4);
    layout->addWidget(network, 1, 0);
    layout->addWidget(m_protocol, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Port")), 1, 2, Qt::AlignRight);
    layout->addWidget(m_port, 1, 3);
    layout->addWidget(m_actions.add(ids::kNetworkOpen, QStringLiteral("Open")), 1, 4);
    layout->setColumnStretch(1, 1);

    auto* group = new QGroupBox(QStringLiteral("Source"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildOutputGroup()
{
    auto* layout = new QVBoxLayout;
    layout->addWidget(checkBox(ids::kSerial, QStringLiteral("&Serial")));
    layout->addWidget(checkBox(ids::kParallelLvds, QStringLiteral("Parallel &LVDS")));
    layout->addWidget(checkBox(ids::kParallelTtl, QStringLiteral("Parallel &TTL")));
    layout->addWidget(checkBox(ids::kCompactFlash, QStringLiteral("Comp. Flash")));
    layout->addWidget(checkBox(ids::kIfRf, QStringLiteral("&IF and RF")));
    // SMPTE output processing, shown by the control set in that kind only.
    layout->addWidget(checkBox(ids::kBlanking, QStringLiteral("&Blanking")));
    layout->addWidget(checkBox(ids::kIoProcessing, QStringLiteral("I/O &Processing")));
    layout->addWidget(checkBox(ids::kDetectTrs, QStringLiteral("&Detect TRS")));
    layout->addStretch();

    auto* group = new QGroupBox(QStringLiteral("Output"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildKindGroup()
{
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
    auto* nullPackets = radio(ids::kNullPackets, QStringLiteral("Null Packets"));
    auto* counterPackets = radio(ids::kCounterPackets, QStringLiteral("Counter Packets"));
    testPackets->addButton(nullPackets);
    testPackets->addButton(counterPackets);
    nullPackets->setChecked(true);
    layout->addSpacing(6);
    layout->addWidget(nullPackets);
    layout->addWidget(counterPackets);
    layout->addStretch();

    auto* group = new QGroupBox(QStringLiteral("Kind"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildPacketSizeGroup()
{
    auto* sizes = new QButtonGroup(this);
    auto* layout = new QVBoxLayout;
    auto* size188 = radio(ids::kPacketSize188, QStringLiteral("1&88 byte"));
    for (QRadioButton* button :
         {size188, radio(ids::kPacketSize188Plus16, QStringLiteral("188+1&6 byte")), radio(ids::kPacketSize204, QStringLiteral("&204 byte"))}) {
        sizes->addButton(button);
        layout->addWidget(button);
    }
    size188->setChecked(true);
    layout->addStretch();

    auto* group = new QGroupBox(QStringLiteral("Packet size"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildAdaptationGroup()
{
    m_pcr = checkBox(ids::kPcr, QStringLiteral("&PCR"));
    m_totTdt = checkBox(ids::kTotTdt, QStringLiteral("&TOT/TDT"));
    m_continuity = checkBox(ids::kContinuity, QStringLiteral("&Continuity"));
    m_errorInsertion = checkBox(ids::kErrorInsertion, QStringLiteral("&Error insertion"));
    m_subRange = checkBox(ids::kSubRange, QStringLiteral("&Sub Range"));

    auto* layout = new QGridLayout;
    layout->addWidget(m_pcr, 0, 0);
    // The PCR switch restamps PTS and DTS as well.
    layout->addWidget(label(ids::kPtsDts, QStringLiteral("+ DTS/PTS")), 0, 1);
    layout->addWidget(m_totTdt, 1, 0);
    layout->addWidget(m_continuity, 2, 0);
    layout->addWidget(m_actions.add(ids::kAdaptAll, QStringLiteral("&Adapt all")), 2, 1);
    layout->addWidget(m_errorInsertion, 3, 0);
    layout->addWidget(m_subRange, 4, 0);
    layout->setRowStretch(5, 1);

    auto* group = new QGroupBox(QStringLiteral("Adaptation"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildBitrateGroup()
{
    m_fileBitrate = numberEdit(ids::kFileBitrate, this);
    m_outputBitrate = numberEdit(ids::kOutputBitrate, this);
    m_fileBitrate->setText(QString::number(m_file.fileBitrateEdit()));
    m_outputBitrate->setText(QString::number(m_file.outputBitrateEdit()));
    auto* burstSize = numberEdit(ids::kBurstSize, this);
    burstSize->setText(QStringLiteral("1"));

    auto* defaults = numbered(new QPushButton(QStringLiteral("D&efault")), ids::kDefaultBitrates);
    connect(defaults, &QPushButton::clicked, this, &CTabDlgPlayback::takeDefaultBitrates);

    auto* fileCaption = label(ids::kFileBitrateCaption, QStringLiteral("&File:"));
    fileCaption->setBuddy(m_fileBitrate);
    auto* outputCaption = label(ids::kOutputBitrateCaption, QStringLiteral("&Out:"));
    outputCaption->setBuddy(m_outputBitrate);

    auto* layout = new QGridLayout;
    layout->addWidget(fileCaption, 0, 0);
    layout->addWidget(m_fileBitrate, 0, 1);
    layout->addWidget(defaults, 0, 2);
    layout->addWidget(outputCaption, 1, 0);
    layout->addWidget(m_outputBitrate, 1, 1);
    layout->addWidget(checkBox(ids::kRemux, QStringLiteral("&Re-mux (Hw)")), 1, 2);
    layout->addWidget(checkBox(ids::kBurstMode, QStringLiteral("&Burstmode")), 2, 0);
    layout->addWidget(label(ids::kBurstSizeCaption, QStringLiteral("Size")), 2, 1, Qt::AlignRight);
    layout->addWidget(burstSize, 2, 2);
    layout->addWidget(label(ids::kRfCaption, QStringLiteral("RF:")), 3, 0);
    layout->addWidget(label(ids::kRfBitrate, QStringLiteral("0")), 3, 1);
    layout->setRowStretch(4, 1);

    auto* group = new QGroupBox(QStringLiteral("Bitrates"));
    group->setLayout(layout);
    return group;
}

QWidget* CTabDlgPlayback::buildTransportRow()
{
    auto* pause = m_actions.add(ids::kPause, QStringLiteral("||"));
    pause->setToolTip(
        QStringLiteral("Temporarily pause the play function. The buffer will be added and NULL packets inserted."));

    m_loop = numbered(new QPushButton(QStringLiteral("&Loop:")), ids::kLoop);
    m_loop->setCheckable(true);

    m_slider = numbered(new QSlider(Qt::Horizontal), ids::kSlider);
    m_slider->setRange(0, kPermille);
    m_slider->setTickInterval(100);
    m_slider->setTickPosition(QSlider::TicksBelow);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_actions.add(ids::kStart, QStringLiteral(">")));
    layout->addWidget(pause);
    layout->addWidget(m_actions.add(ids::kStop, QStringLiteral("[]")));
    layout->addWidget(m_loop);
    layout->addWidget(label(ids::kPosition, QStringLiteral("0")));
    layout->addWidget(m_slider, 1);
    layout->addWidget(new QLabel(QStringLiteral("Time")));
    layout->addWidget(label(ids::kPlayTime, QStringLiteral("0:00:00")));
    layout->addWidget(new QLabel(QStringLiteral("Stream")));
    layout->addWidget(label(ids::kStreamTime, QStringLiteral("0:00:00")));
    return row;
}

QWidget* CTabDlgPlayback::buildToolRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_actions.add(ids::kViewer, QStringLiteral("Viewer")));
    layout->addWidget(m_actions.add(ids::kTsAnalyzer, QStringLiteral("Ts Analyzer")));
    layout->addWidget(m_actions.add(ids::kDvbOverIp, QStringLiteral("DVB over IP")));
    layout->addWidget(m_actions.add(ids::kHexEdit, QStringLiteral("HexEdit")));
    layout->addWidget(m_actions.add(ids::kT2FileGen, QStringLiteral("T2 File Gen.")));
    layout->addStretch();
    return row;
}

QWidget* CTabDlgPlayback::buildTrees()
{
    m_trees = new shell::AnalysisTrees;
    m_fileTree = &m_trees->addTree(QStringLiteral("File Information"), QStringLiteral("fileInformationTree"));
    m_fileView = std::make_unique<shell::TreeWidgetView>(*m_fileTree);
    return m_trees;
}

const CDecodeStream& CTabDlgPlayback::decoder() const
{
    return m_trees->decoder();
}

void CTabDlgPlayback::showSettings()
{
    m_file.setPath(m_settings.file.toStdString());
    m_fileName->setText(QString::fromStdString(m_file.fileNameText()));
    if (QAbstractButton* source = m_sourceButtons->button(m_settings.fileNetworkMode))
        source->setChecked(true);
    m_protocol->setCurrentIndex(m_settings.networkType);
    m_port->setValue(m_settings.networkPort);
    m_loop->setChecked(m_settings.fileLoopEnable != 0);
    m_pcr->setChecked(m_settings.adaptionsPcrRestamp != 0);
    m_totTdt->setChecked(m_settings.totTdtEnable != 0);
    m_continuity->setChecked(m_settings.adaptionsContRestamp != 0);
    m_errorInsertion->setChecked(m_settings.errorInsertionEnable != 0);
    m_subRange->setChecked(m_settings.subloopEnable != 0);
}

void CTabDlgPlayback::takeSettings()
{
    m_settings.file = QString::fromStdString(m_file.path());
    m_settings.fileNetworkMode = m_sourceButtons->checkedId();
    m_settings.networkType = m_protocol->currentIndex();
    m_settings.networkPort = m_port->value();
    m_settings.fileLoopEnable = m_loop->isChecked() ? 1 : 0;
    m_settings.adaptionsPcrRestamp = m_pcr->isChecked() ? 1 : 0;
    m_settings.totTdtEnable = m_totTdt->isChecked() ? 1 : 0;
    m_settings.adaptionsContRestamp = m_continuity->isChecked() ? 1 : 0;
    m_settings.errorInsertionEnable = m_errorInsertion->isChecked() ? 1 : 0;
    m_settings.subloopEnable = m_subRange->isChecked() ? 1 : 0;
}

void CTabDlgPlayback::applyAdaptations()
{
    CDecodeStream& decoder = m_trees->decoder();
    decoder.SetErrorInsertion(m_settings.errorInsertionMode, m_settings.errorInsertionRepeatAfter,
                                m_settings.errorInsertionNumberOf);
    decoder.EnableErrorInserion(m_errorInsertion->isChecked() ? 1 : 0);
    // The play engine takes the range at its next start; until then the slider shows where it begins.
    if (m_subRange->isChecked())
        m_slider->setValue(m_settings.subloopStart);
    decoder.SetTimeMode(m_settings.totTdtTimeType);
    decoder.SetTimeOffset(m_settings.totTdtOffset);
    decoder.EnableTOTTDTRestamp(m_totTdt->isChecked() ? 1 : 0);
}

void CTabDlgPlayback::applyControlSet()
{
    if (!m_controls.applyForCurrentBoard(*this, mode()))
        diagnosticTrace("Play page: no board for the control set\n");
    m_actions.disable();
}

int CTabDlgPlayback::mode() const
{
    return isRunning() ? kModePlaying : static_cast<int>(m_kind);
}

bool CTabDlgPlayback::isRunning() const
{
    // Nothing plays until the play engine is part of the page.
    return false;
}

void CTabDlgPlayback::stop()
{
    // Without a play engine there is no play to stop.
}

void CTabDlgPlayback::stopTimers()
{
    // The status and display timers arrive with the play engine; nothing polls yet.
}

void CTabDlgPlayback::restartTimers()
{
    // See stopTimers.
}

void CTabDlgPlayback::setKind(StreamFileKind kind)
{
    if (isRunning() || kind == m_kind)
        return;
    m_kind = kind;
    enableTreesForKind();
    applyControlSet();
}

void CTabDlgPlayback::enableSourceControls()
{
    const bool network = m_sourceButtons->checkedId() == 1;
    m_protocol->setEnabled(network);
    m_port->setEnabled(network);
}

void CTabDlgPlayback::enableTreesForKind()
{
    // Only a transport stream has programs and PIDs; the test packet generator has no file either.
    m_fileTree->setEnabled(m_kind != StreamFileKind::HwTestPackets);
    m_trees->programTree().setEnabled(m_kind == StreamFileKind::Dvb);
    m_trees->pidTree().setEnabled(m_kind == StreamFileKind::Dvb);
}

void CTabDlgPlayback::takeDefaultBitrates()
{
    const auto measured = static_cast<unsigned>(m_file.measuredBitrate());
    if (m_kind == StreamFileKind::HwTestPackets) {
        m_file.setFileBitrateEdit(0);
        m_file.setOutputBitrateEdit(measured);
    } else {
        const unsigned bitrate = measured != 0 ? measured : kFallbackBitrate;
        m_file.setFileBitrateEdit(bitrate);
        m_file.setOutputBitrateEdit(bitrate);
    }
    m_fileBitrate->setText(QString::number(m_file.fileBitrateEdit()));
    m_outputBitrate->setText(QString::number(m_file.outputBitrateEdit()));
}

void CTabDlgPlayback::showFileInformation()
{
    FileInformationTree::show(m_file, *m_fileView, QLocale::system().groupSeparator().toStdString());
}

}  // namespace zem::playback
