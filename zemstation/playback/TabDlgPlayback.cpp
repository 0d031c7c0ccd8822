#include "zemstation/playback/TabDlgPlayback.h"

#include "engine/DiagnosticTrace.h"
#include "engine/FileInformationTree.h"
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
constexpr int kPortMax = 65535;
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

CTabDlgPlayback::CTabDlgPlayback(QWidget* parent) : shell::CTabPage(parent)
{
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

    auto* status = label(1128, QStringLiteral("No errors detected"));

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
    m_fileName = label(1007, QString());
    m_fileName->setFrameShape(QFrame::StyledPanel);
    m_fileName->setMinimumWidth(240);

    auto* file = radio(1415, QStringLiteral("File"));
    auto* network = radio(1416, QStringLiteral("Network"));
    m_sourceButtons = new QButtonGroup(this);
    m_sourceButtons->addButton(file, 0);
    m_sourceButtons->addButton(network, 1);

    m_protocol = numbered(new QComboBox, 1297);
    m_protocol->addItems({QStringLiteral("UDP"), QStringLiteral("RTP")});
    m_port = numbered(new QSpinBox, 1030);
    m_port->setRange(0, kPortMax);

    auto* layout = new QGridLayout;
    layout->addWidget(file, 0, 0);
    layout->addWidget(m_fileName, 0, 1, 1, 3);
    layout->addWidget(m_actions.add(1006, QStringLiteral("Open")), 0, 4);
    layout->addWidget(network, 1, 0);
    layout->addWidget(m_protocol, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Port")), 1, 2, Qt::AlignRight);
    layout->addWidget(m_port, 1, 3);
    layout->addWidget(m_actions.add(1009, QStringLiteral("Open")), 1, 4);
    layout->setColumnStretch(1, 1);

    auto* group = new QGroupBox(QStringLiteral("Source"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildOutputGroup()
{
    auto* layout = new QVBoxLayout;
    layout->addWidget(checkBox(1075, QStringLiteral("&Serial")));
    layout->addWidget(checkBox(1076, QStringLiteral("Parallel &LVDS")));
    layout->addWidget(checkBox(1078, QStringLiteral("Parallel &TTL")));
    layout->addWidget(checkBox(1080, QStringLiteral("Comp. Flash")));
    layout->addWidget(checkBox(1077, QStringLiteral("&IF and RF")));
    // SMPTE output processing, shown by the control set in that kind only.
    layout->addWidget(checkBox(1051, QStringLiteral("&Blanking")));
    layout->addWidget(checkBox(1052, QStringLiteral("I/O &Processing")));
    layout->addWidget(checkBox(1053, QStringLiteral("&Detect TRS")));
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
    } kinds[] = {{StreamFileKind::Dvb, 1054, "&DVB"},
                 {StreamFileKind::Smpte, 1055, "SMPT&E"},
                 {StreamFileKind::Raw, 1056, "R&aw Data"},
                 {StreamFileKind::HwTestPackets, 1057, "&Hw TP Gen"}};
    for (const auto& kind : kinds) {
        auto* button = radio(kind.id, QString::fromLatin1(kind.caption));
        m_kindButtons->addButton(button, static_cast<int>(kind.kind));
        layout->addWidget(button);
    }
    m_kindButtons->button(static_cast<int>(m_kind))->setChecked(true);

    // What the hardware test packet generator sends; shown with that kind.
    auto* testPackets = new QButtonGroup(this);
    auto* nullPackets = radio(1219, QStringLiteral("Null Packets"));
    auto* counterPackets = radio(1220, QStringLiteral("Counter Packets"));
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
    auto* size188 = radio(1015, QStringLiteral("1&88 byte"));
    for (QRadioButton* button :
         {size188, radio(1016, QStringLiteral("188+1&6 byte")), radio(1028, QStringLiteral("&204 byte"))}) {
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
    m_pcr = checkBox(1183, QStringLiteral("&PCR"));
    m_totTdt = checkBox(1185, QStringLiteral("&TOT/TDT"));
    m_continuity = checkBox(1188, QStringLiteral("&Continuity"));
    m_errorInsertion = checkBox(1186, QStringLiteral("&Error insertion"));
    m_subRange = checkBox(1187, QStringLiteral("&Sub Range"));

    auto* layout = new QGridLayout;
    layout->addWidget(m_pcr, 0, 0);
    // The PCR switch restamps PTS and DTS as well.
    layout->addWidget(label(1223, QStringLiteral("+ DTS/PTS")), 0, 1);
    layout->addWidget(m_totTdt, 1, 0);
    layout->addWidget(m_continuity, 2, 0);
    layout->addWidget(m_actions.add(1029, QStringLiteral("&Adapt all")), 2, 1);
    layout->addWidget(m_errorInsertion, 3, 0);
    layout->addWidget(m_subRange, 4, 0);
    layout->setRowStretch(5, 1);

    auto* group = new QGroupBox(QStringLiteral("Adaptation"));
    group->setLayout(layout);
    return group;
}

QGroupBox* CTabDlgPlayback::buildBitrateGroup()
{
    m_fileBitrate = numberEdit(1026, this);
    m_outputBitrate = numberEdit(1176, this);
    m_fileBitrate->setText(QString::number(m_file.fileBitrateEdit()));
    m_outputBitrate->setText(QString::number(m_file.outputBitrateEdit()));
    auto* burstSize = numberEdit(1217, this);
    burstSize->setText(QStringLiteral("1"));

    auto* defaults = numbered(new QPushButton(QStringLiteral("D&efault")), 1027);
    connect(defaults, &QPushButton::clicked, this, &CTabDlgPlayback::takeDefaultBitrates);

    auto* fileCaption = label(1211, QStringLiteral("&File:"));
    fileCaption->setBuddy(m_fileBitrate);
    auto* outputCaption = label(1212, QStringLiteral("&Out:"));
    outputCaption->setBuddy(m_outputBitrate);

    auto* layout = new QGridLayout;
    layout->addWidget(fileCaption, 0, 0);
    layout->addWidget(m_fileBitrate, 0, 1);
    layout->addWidget(defaults, 0, 2);
    layout->addWidget(outputCaption, 1, 0);
    layout->addWidget(m_outputBitrate, 1, 1);
    layout->addWidget(checkBox(1210, QStringLiteral("&Re-mux (Hw)")), 1, 2);
    layout->addWidget(checkBox(1180, QStringLiteral("&Burstmode")), 2, 0);
    layout->addWidget(label(1221, QStringLiteral("Size")), 2, 1, Qt::AlignRight);
    layout->addWidget(burstSize, 2, 2);
    layout->addWidget(label(1213, QStringLiteral("RF:")), 3, 0);
    layout->addWidget(label(1385, QStringLiteral("0")), 3, 1);
    layout->setRowStretch(4, 1);

    auto* group = new QGroupBox(QStringLiteral("Bitrates"));
    group->setLayout(layout);
    return group;
}

QWidget* CTabDlgPlayback::buildTransportRow()
{
    auto* pause = m_actions.add(1024, QStringLiteral("||"));
    pause->setToolTip(
        QStringLiteral("Temporarily pause the play function. The buffer will be added and NULL packets inserted."));

    m_loop = numbered(new QPushButton(QStringLiteral("&Loop:")), 1014);
    m_loop->setCheckable(true);

    m_slider = numbered(new QSlider(Qt::Horizontal), 1191);
    m_slider->setRange(0, kPermille);
    m_slider->setTickInterval(100);
    m_slider->setTickPosition(QSlider::TicksBelow);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_actions.add(1011, QStringLiteral(">")));
    layout->addWidget(pause);
    layout->addWidget(m_actions.add(1019, QStringLiteral("[]")));
    layout->addWidget(m_loop);
    layout->addWidget(label(1021, QStringLiteral("0")));
    layout->addWidget(m_slider, 1);
    layout->addWidget(new QLabel(QStringLiteral("Time")));
    layout->addWidget(label(1020, QStringLiteral("0:00:00")));
    layout->addWidget(new QLabel(QStringLiteral("Stream")));
    layout->addWidget(label(1022, QStringLiteral("0:00:00")));
    return row;
}

QWidget* CTabDlgPlayback::buildToolRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_actions.add(1169, QStringLiteral("Viewer")));
    layout->addWidget(m_actions.add(1168, QStringLiteral("Ts Analyzer")));
    layout->addWidget(m_actions.add(1170, QStringLiteral("DVB over IP")));
    layout->addWidget(m_actions.add(1167, QStringLiteral("HexEdit")));
    layout->addWidget(m_actions.add(1171, QStringLiteral("T2 File Gen.")));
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
    if (!m_controls.ApplyForCurrentBoard(*this, mode()))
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
