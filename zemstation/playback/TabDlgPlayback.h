#pragma once

#include "engine/PlayFileModel.h"
#include "zemstation/playback/PlaySettings.h"
#include "zemstation/playback/TabDlgPlayCtrls.h"
#include "zemstation/shell/core/PageDialogs.h"
#include "zemstation/shell/core/PendingActions.h"
#include "zemstation/shell/core/TabPage.h"
#include "zemstation/shell/core/TreeWidgetView.h"

#include <QWidget>
#include <memory>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTreeWidget;
class CDecodeStream;

namespace zem::shell {
class AnalysisTrees;
class BufferScope;
}

namespace zem::playback {

class PlayAdaptationGroup;
class PlayBitrateGroup;
class PlayOutputGroup;
class PlayPacketSizeGroup;
class SelectionSlider;

// The "Play" tab (dialog 130): what is played (file or network input, kind, packet size), where it
// goes (outputs), how it is adapted (restamping, error insertion, sub range) and at what bitrate,
// with the file's, programs' and PIDs' trees. Which controls show follows the tab control set for
// the current board's device type and the page's mode. The controls and the trees share the page
// through a splitter; the trees take what the window grows by.
//
// A file is chosen with "Open" and examined at once by its kind: the trees fill, the packet-size
// buttons follow the file, a time-stamped recording is offered for conversion, a file below 1 MiB
// may not loop, and a file that cannot be read empties the trees.
//
// The page keeps the "Play" settings: read when it is created (a remembered file is dropped while
// the invalid-file guard is set), written with the guard set before each examination, and written
// back, guard cleared, when it is destroyed.
class CTabDlgPlayback : public shell::TabPage {
    Q_OBJECT

public:
    static constexpr int kDialogId = 130;
    // Control-set modes: the kind while idle (the values of engine::StreamFileKind), and playing.
    static constexpr int kModePlaying = 4;

    static constexpr const char* kTimeStampQuestion =
        "This file has packet time stamping. Therefor it is not compatible with IEC13818 and can not be played "
        "properly.\nDo you want to convert it now to a IEC13818 stream?";

    // dialogs: what asks the operator; by default modal windows.
    explicit CTabDlgPlayback(QWidget* parent = nullptr, std::unique_ptr<shell::PageDialogs> dialogs = nullptr);
    ~CTabDlgPlayback() override;

    void activate(bool active) override;
    void applyControlSet() override;
    int mode() const override;
    bool isRunning() const override;
    void stop() override;
    void stopTimers() override;
    void restartTimers() override;

    // "Open": the file dialog for the kind, then the chosen file examined. Ignored while playing.
    void openFile();
    // Examines the chosen file by the kind and shows what was found; false when the file cannot be
    // read (or there is none).
    bool loadFile();

    // Applies error insertion, sub range and TOT/TDT adaptation as the page holds them: to the
    // decoder and the slider. At creation, and again after "&Restore Defaults".
    void applyAdaptations();
    // The adaptation dialogs as the main window's "&Settings" menu opens them.
    void runTotTdtDialog();
    void runErrorInsertionDialog();
    void runSubRangeDialog();

    const CDecodeStream& decoder() const;
    const engine::PlayFileModel& fileModel() const { return m_file; }
    shell::BufferScope& bufferScope() const;

private:
    QGroupBox* buildSourceGroup();
    QGroupBox* buildKindGroup();
    QWidget* buildTransportRow();
    QWidget* buildToolRow();
    QWidget* buildControls();

    void showSettings();
    void takeSettings();
    void writeSettings();
    void setKind(engine::StreamFileKind kind);
    // The kind chosen without asking the board or reloading.
    void showKind(engine::StreamFileKind kind);
    // Shown: the board's kind, outputs, processing, re-mux and packet padding taken from its words,
    // which are left with the output stopped and the board marked as playing.
    void takeBoardState();
    // The kind's bits into word 1, the kind shown, and what the kind takes from the board's words.
    void takeKindOnBoard(engine::StreamFileKind kind);
    // The scope's legends with the sizes of the driver's ring and transfers.
    void showScopeLegends();
    void enableSourceControls();
    void enableTreesForKind();
    void emptyTrees();
    void showFileInformation();
    bool examine(bool mayOfferConversion);
    void applyLoopPermission();
    void offerConversion();
    void chooseTestPackets(bool counterPackets);

    std::unique_ptr<shell::PageDialogs> m_dialogs;
    CTabDlgPlayCtrls m_controls;
    PlaySettings m_settings;
    engine::StreamFileKind m_kind = engine::StreamFileKind::Dvb;
    engine::PlayFileModel m_file;

    QButtonGroup* m_kindButtons = nullptr;
    QButtonGroup* m_sourceButtons = nullptr;
    QRadioButton* m_nullPackets = nullptr;
    QRadioButton* m_counterPackets = nullptr;
    QLabel* m_fileName = nullptr;
    QComboBox* m_protocol = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_loop = nullptr;
    SelectionSlider* m_slider = nullptr;
    shell::PendingActions m_actions;
    QSplitter* m_splitter = nullptr;
    shell::AnalysisTrees* m_trees = nullptr;
    QTreeWidget* m_fileTree = nullptr;
    std::unique_ptr<shell::TreeWidgetView> m_fileView;
    PlayOutputGroup* m_outputs = nullptr;
    PlayPacketSizeGroup* m_packetSizes = nullptr;
    PlayAdaptationGroup* m_adaptations = nullptr;
    PlayBitrateGroup* m_bitrates = nullptr;
};

}  // namespace zem::playback
