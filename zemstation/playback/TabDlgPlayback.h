#pragma once

#include "engine/PlayEngine.h"
#include "engine/PlayFileModel.h"
#include "zemstation/playback/PlaySettings.h"
#include "zemstation/playback/TabDlgPlayCtrls.h"
#include "zemstation/core/PageDialogs.h"
#include "zemstation/core/PendingActions.h"
#include "zemstation/core/TabPage.h"
#include "zemstation/core/TreeWidgetView.h"

#include <QTimer>
#include <QWidget>
#include <functional>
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
class CQVBoard;

namespace zem::engine {
class NetworkSourceModel;
}

namespace zem::core {
class AnalysisTrees;
class BufferScope;
}

namespace zem::playback {

class PlayAdaptationGroup;
class PlayBitrateGroup;
class PlayOutputGroup;
class PlayPacketSizeGroup;
class PlaySourceGroup;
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
//
// ">" plays the chosen file through the page's play engine: the board's FPGA is loaded for the kind
// (behind the wait dialog), the decoder gets the adaptations, the device's FIFO is emptied and the
// engine starts. While a play is on the status timer (100 ms) polls the engine and shows the
// device's error state, the time played, the passes, the stream time and the buffer scope, and
// the slider follows the output; the display timer (500 ms) redraws the program and PID trees.
// The engine owns the output bit (word 1 bit 31) while it plays. A play is over when its data has
// left the device, when it is stopped, and when it ends on a failure, which the page tells.
//
// With the "Network" source (PlaySourceGroup) the network "Open" listens at the chosen protocol,
// address and port ("Close" stops it) and the stream is examined once more than 5 MiB have come:
// packet size and bitrate into the tree, the packet-size buttons and the bitrate edits. ">" then
// plays what arrives, the engine's rate control keeping the device's rate within 1 % of the
// stream's; the bitrate edits follow the rate it sets. While a play runs neither the source nor the
// file is examined again: the play thread decodes into the page's decoder.
class CTabDlgPlayback : public core::TabPage {
    Q_OBJECT

public:
    static constexpr int kDialogId = 130;
    // Control-set modes: the kind while idle (the values of engine::StreamFileKind), and playing.
    static constexpr int kModePlaying = 4;

    static constexpr const char* kTimeStampQuestion =
        "This file has packet time stamping. Therefor it is not compatible with IEC13818 and can not be played "
        "properly.\nDo you want to convert it now to a IEC13818 stream?";

    // dialogs: what asks the operator; by default modal windows. forwarders: the main window's
    // DVB-over-IP sender, analyzer and viewer forwarders, each of which gets every block played
    // and, every 800 ms while the page is shown, the file bitrate and packet size.
    explicit CTabDlgPlayback(QWidget* parent = nullptr, std::unique_ptr<core::PageDialogs> dialogs = nullptr,
                             engine::Forwarders forwarders = {});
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
    const engine::NetworkSourceModel& networkSource() const;
    core::BufferScope& bufferScope() const;
    const engine::CPlayEngine& engine() const { return *m_engine; }

    // The status bits of the main window's DVB-over-IP sender (bit 0 busy, bit 1 underflow, bit 2
    // timer), shown after the board's play errors.
    void setNetworkStatus(std::function<int()> status) { m_networkStatus = std::move(status); }

    // Timer periods: the status (61) and the trees' display (62); every 8th status tick the
    // bitrates are checked and the forwarders told the stream's format.
    static constexpr int kStatusPeriodMs = 100;
    static constexpr int kDisplayPeriodMs = 500;
    static constexpr int kFormatTicks = 8;

signals:
    // "DVB over IP" was pressed: the main window opens its dialog.
    void dvbOverIpRequested();

private:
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
    // The board's FPGA loaded for kind behind the wait dialog, the page's timers held meanwhile.
    bool loadFpgaFor(engine::StreamFileKind kind);
    // The scope's legends with the sizes of the driver's ring and transfers.
    void showScopeLegends();
    bool isNetworkSource() const;
    // The source radio changed: the controls and the information tree follow it.
    void sourceChanged();
    // The network input was opened or closed.
    void networkInputChanged();
    // The network input's stream was examined: its figures into the edits, the buttons and the
    // board's words.
    void networkExamined();
    // ">" with the network source.
    engine::PlayStartResult startNetwork(CQVBoard& board);
    void enableTreesForKind();
    void emptyTrees();
    void showFileInformation();
    bool examine(bool mayOfferConversion);
    void applyLoopPermission();
    void offerConversion();
    void chooseTestPackets(bool counterPackets);

    // ">": starts a play of the chosen file; ignored while one is on.
    void play();
    void togglePause();
    void seek();
    // A click on the slider's groove or a key moved it: a seek as a release after a drag is.
    void sliderStepped(int action);
    // Every 8th status tick: the forwarders get the file bitrate and packet size.
    void tellForwardersTheFormat();
    // Timer 61: polls the engine and shows where the play stands; ends the play once it is over.
    void statusTick();
    // Timer 62: the program and PID trees follow the analysis of the stream being played.
    void displayTick();
    void showPlayStatus(const engine::PlayStatus& status);
    void followOutput(const engine::PlayStatus& status);
    void showErrorText(const QString& text, bool error);
    // The play is over, however it ended: idle controls, the slider at the range start, the other
    // tab free again, and a play that ended on a failure says why.
    void endPlay(engine::PlayEnd end);
    void updateButtons();
    void startTimers();

    std::unique_ptr<core::PageDialogs> m_dialogs;
    CTabDlgPlayCtrls m_controls;
    PlaySettings m_settings;
    engine::StreamFileKind m_kind = engine::StreamFileKind::Dvb;
    engine::PlayFileModel m_file;

    QButtonGroup* m_kindButtons = nullptr;
    PlaySourceGroup* m_source = nullptr;
    QRadioButton* m_nullPackets = nullptr;
    QRadioButton* m_counterPackets = nullptr;
    QPushButton* m_loop = nullptr;
    SelectionSlider* m_slider = nullptr;
    core::PendingActions m_actions;
    QSplitter* m_splitter = nullptr;
    core::AnalysisTrees* m_trees = nullptr;
    QTreeWidget* m_fileTree = nullptr;
    std::unique_ptr<core::TreeWidgetView> m_fileView;
    PlayOutputGroup* m_outputs = nullptr;
    PlayPacketSizeGroup* m_packetSizes = nullptr;
    PlayAdaptationGroup* m_adaptations = nullptr;
    PlayBitrateGroup* m_bitrates = nullptr;

    QPushButton* m_play = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_playTime = nullptr;
    QLabel* m_loopCount = nullptr;
    QLabel* m_streamTime = nullptr;
    QString m_shownStatus;
    QString m_fpgaFailure;  // shown in the status line while the board's FPGA could not be loaded
    double m_shownFraction = 0;  // of the stream time, kept while the slider waits for a wrap

    const engine::Forwarders m_forwarders;
    std::function<int()> m_networkStatus;
    std::unique_ptr<engine::CPlayEngine> m_engine;
    int m_statusTicks = 0;
    QTimer m_statusTimer;   // 61
    QTimer m_displayTimer;  // 62
    bool m_active = false;
    bool m_playOn = false;  // from a start until the play is over (drained, stopped or failed)
};

}  // namespace zem::playback
