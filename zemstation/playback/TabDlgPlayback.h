#pragma once

#include "engine/PlayFileModel.h"
#include "zemstation/playback/PlaySettings.h"
#include "zemstation/playback/TabDlgPlayCtrls.h"
#include "zemstation/shell/core/PendingActions.h"
#include "zemstation/shell/core/TabPage.h"
#include "zemstation/shell/core/TreeWidgetView.h"

#include <QWidget>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTreeWidget;
class CDecodeStream;

namespace zem::shell {
class AnalysisTrees;
}

namespace zem::playback {

// The "Play" tab (dialog 130): what is played (file or network input, kind, packet size), where it
// goes (outputs), how it is adapted (restamping, error insertion, sub range) and at what bitrate,
// with the file's, programs' and PIDs' trees. Which controls show follows the tab control set for
// the current board's device type and the page's mode.
//
// The page keeps the "Play" settings: read when it is created (a remembered file is dropped while
// the invalid-file guard is set), written back, guard cleared, when it is destroyed.
class CTabDlgPlayback : public shell::TabPage {
    Q_OBJECT

public:
    static constexpr int kDialogId = 130;
    // Control-set modes: the kind while idle (the values of engine::StreamFileKind), and playing.
    static constexpr int kModePlaying = 4;

    explicit CTabDlgPlayback(QWidget* parent = nullptr);
    ~CTabDlgPlayback() override;

    void applyControlSet() override;
    int mode() const override;
    bool isRunning() const override;
    void stop() override;
    void stopTimers() override;
    void restartTimers() override;

    // Applies error insertion, sub range and TOT/TDT adaptation as the page holds them: to the
    // decoder and the slider. At creation, and again after "&Restore Defaults".
    void applyAdaptations();
    const CDecodeStream& decoder() const;

private:
    QGroupBox* buildSourceGroup();
    QGroupBox* buildOutputGroup();
    QGroupBox* buildKindGroup();
    QGroupBox* buildPacketSizeGroup();
    QGroupBox* buildAdaptationGroup();
    QGroupBox* buildBitrateGroup();
    QWidget* buildTransportRow();
    QWidget* buildToolRow();
    QWidget* buildTrees();

    void showSettings();
    void takeSettings();
    void setKind(engine::StreamFileKind kind);
    void enableSourceControls();
    void enableTreesForKind();
    void takeDefaultBitrates();
    // Renders the examined file into the "File Information" tree; the tree stays empty until then.
    void showFileInformation();

    CTabDlgPlayCtrls m_controls;
    PlaySettings m_settings;
    engine::StreamFileKind m_kind = engine::StreamFileKind::Dvb;
    engine::PlayFileModel m_file;

    QButtonGroup* m_kindButtons = nullptr;
    QButtonGroup* m_sourceButtons = nullptr;
    QLabel* m_fileName = nullptr;
    QComboBox* m_protocol = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_loop = nullptr;
    QCheckBox* m_pcr = nullptr;
    QCheckBox* m_totTdt = nullptr;
    QCheckBox* m_continuity = nullptr;
    QCheckBox* m_errorInsertion = nullptr;
    QCheckBox* m_subRange = nullptr;
    QSlider* m_slider = nullptr;
    QLineEdit* m_fileBitrate = nullptr;
    QLineEdit* m_outputBitrate = nullptr;
    shell::PendingActions m_actions;
    shell::AnalysisTrees* m_trees = nullptr;
    QTreeWidget* m_fileTree = nullptr;
    std::unique_ptr<shell::TreeWidgetView> m_fileView;
};

}  // namespace zem::playback
