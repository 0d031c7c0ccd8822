#pragma once

#include "engine/RecordRegisters.h"
#include "engine/RecordThread.h"
#include "zemstation/recording/RecordSettings.h"
#include "zemstation/recording/TabDlgRecCtrls.h"
#include "zemstation/core/PageDialogs.h"
#include "zemstation/core/PendingActions.h"
#include "zemstation/core/TabPage.h"

#include "qvapi/DeviceInfo.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class CDecodeStream;
class CQVBoard;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace zem::core {
class AnalysisTrees;
class BufferScope;
}

namespace zem::recording {

class SpinButton;

// The "Record" tab (dialog 129): which input is captured and how (kind, record select, options,
// hardware PID filter), into which file and for how long, with the input's state, counters and the
// live program and PID trees. Which controls show follows the tab control set for the current
// board's device type and the page's mode.
//
// The page keeps the "Record" settings: read when it is created, "File" written when a file is
// chosen, everything written when it is destroyed.
//
// Shown, the page takes the board's record state (options, kind, input and record select from its
// words, the PID filter table into the decoder's selection), marks the board as recording, loads
// the FPGA for the kind and starts its timers. Record (1011) writes the input into the chosen file
// (or a ring of numbered files) through the page's record engine until stopped or until the
// recording size is reached; monitor (1205) only analyses and forwards the input. The status timer
// (100 ms) shows the input's lamps, counters, bitrate and the buffers, ends or rotates files at the
// limit and notices a capture that ended by itself (device gone, write failed), which the page
// tells; the display timer (500 ms) redraws the trees and watches for PCRs.
class CTabDlgRecord : public core::TabPage {
    Q_OBJECT

public:
    static constexpr int kDialogId = 129;
    // Record kinds, which are also the control-set modes while idle.
    enum class Kind { Dvb = 0, Smpte = 1, Raw = 2 };
    // Control-set mode while monitoring or recording.
    static constexpr int kModeRunning = 3;

    static constexpr int kStatusPeriodMs = 100;
    static constexpr int kDisplayPeriodMs = 500;
    static constexpr const char* kNoInputText = "No input selected";
    static constexpr const char* kNoCardText = "The Compact Flash Card is not inserted";
    static constexpr const char* kNoErrorsText = "No errors detected";

    // dialogs: what asks the operator; by default modal windows. forwarders: the main window's
    // DVB-over-IP sender, analyzer and viewer forwarders, each of which gets every block captured.
    explicit CTabDlgRecord(Kind kind = Kind::Dvb, QWidget* parent = nullptr,
                           std::unique_ptr<core::PageDialogs> dialogs = nullptr, engine::Forwarders forwarders = {});
    ~CTabDlgRecord() override;

    void activate(bool active) override;
    void applyControlSet() override;
    int mode() const override;
    bool isRunning() const override;
    void stop() override;
    void stopTimers() override;
    void restartTimers() override;

    // "Open": the file dialog for the kind; the file chosen is kept as "File". Ignored while recording.
    void openFile();
    // Record (1011): the input into the chosen file, asking for one first; Cancel there starts nothing.
    void record();
    // Monitor (1205): starts analysing the input without a file, or ends that.
    void monitor();
    // Stop (1019): ends the recording; the file is closed with whole packets.
    void stopRecording();
    // "P&ID Table": the dialog on the decoder's PIDs; OK writes the ticked ones to the board.
    void openPidTable();

    const CDecodeStream& decoder() const;
    const engine::CRecordThread& engine() const { return *m_engine; }
    core::BufferScope& bufferScope() const;
    Kind kind() const { return m_kind; }

    static constexpr const char* kDvbIpRefusedText =
        "Streaming to DVB IP is not allowed when Time Stamping is on.\n\rPlease disable timestamping";

    // Stops the main window's DVB-over-IP output when it sends; true when it did. Called when
    // "&Time Stamping" is switched on and before a capture with it: time-stamped units are no
    // transport stream for the network.
    void setDvbIpOutputStop(std::function<bool()> stopIfSending) { m_stopDvbIpOutput = std::move(stopIfSending); }

signals:
    // "DVB over IP" was pressed with time stamping off: the main window opens its dialog.
    void dvbOverIpRequested();

private:
    // "DVB over IP": time-stamped packets are no transport stream a receiver can take.
    void dvbOverIp();
    // With "&Time Stamping" on, an output already sending is stopped, and the operator told.
    void keepTimeStampsOffTheNetwork();

    QGroupBox* buildInputGroup();
    QGroupBox* buildKindGroup();
    QGroupBox* buildRecordSelectGroup();
    QGroupBox* buildOptionsGroup();
    QGroupBox* buildOutputGroup();
    QGroupBox* buildPidFilterGroup();
    QGroupBox* buildFileGroup();
    QGroupBox* buildSizeGroup();
    QGroupBox* buildIndicatorGroup();
    QWidget* buildTransportRow();
    QWidget* buildToolRow();
    QWidget* buildTrees();

    void showSettings();
    void takeSettings();
    void setKind(Kind kind);
    void enableTreesForKind();
    void stepLoopCount(int delta);
    void showLoopCount();

    // Activation: the options, kind, input and record select the board's words hold are shown,
    // the board is marked as recording and its PID table is read into the decoder's selection.
    void takeBoardState();
    // The input, kind-independent options and record select as the controls hold them, to the
    // board, with the pass-through captions; then the FPGA for the kind.
    void applyOptions();
    void setParallelPassThrough(bool on);
    void setWordZeroBit(std::uint32_t bit, bool on);
    bool loadFpgaForKind();
    void showScopeLegends();
    // The decoder's PIDs as the device's PID table selects them.
    void readPidTableIntoDecoder(CQVBoard& board);
    int recordedPacketSize(CQVBoard& board) const;
    bool cardMissing(CQVBoard& board) const;

    // Timer 60: lamps, counters, bitrate, scope, the limit and a capture that ended by itself.
    void statusTick();
    // Timer 61: the trees and the "No PCR" notice.
    void displayTick();
    // The controls back to what the state asks, after anything ended or failed.
    void refresh();
    void followLimit(CQVBoard& board, bool carrier);
    void showStatusText(std::uint32_t statusWord);
    void showStatus(const QString& text, bool error);
    void showBitrate(CQVBoard& board, bool sync);
    void showCapturedIdle();
    void endCapture();
    void showEndMessage();
    void updateButtons();
    void startTimers();
    void setAnalyzerOn(bool on);

    std::unique_ptr<core::PageDialogs> m_dialogs;
    const engine::Forwarders m_forwarders;
    std::function<bool()> m_stopDvbIpOutput;
    std::unique_ptr<engine::CRecordThread> m_engine;
    CTabDlgRecCtrls m_controls;
    RecordSettings m_settings;
    Kind m_kind = Kind::Dvb;
    _QVDEVICEINFO m_deviceInfo{};

    QTimer m_statusTimer;   // 60
    QTimer m_displayTimer;  // 61
    bool m_active = false;
    bool m_refresh = false;         // the controls are restored at the next status tick
    int m_pcrCountdown = 4;
    QString m_shownStatus;
    QString m_fpgaFailure;  // shown in the status line while the board's FPGA could not be loaded
    int m_fileIndex = 0;
    std::chrono::steady_clock::time_point m_startTick;
    std::uint64_t m_lastTenth = 0;
    int m_bitrateErrorShown = 0;    // 0 none, or the limit in Mbit/s whose text is shown

    QButtonGroup* m_kindButtons = nullptr;
    QButtonGroup* m_inputButtons = nullptr;
    QButtonGroup* m_recordSelectButtons = nullptr;
    QButtonGroup* m_sizeTypeButtons = nullptr;
    QLabel* m_fileName = nullptr;
    QPushButton* m_loop = nullptr;
    QLabel* m_loopCount = nullptr;
    SpinButton* m_loopSpin = nullptr;
    QSpinBox* m_recordingSize = nullptr;
    QCheckBox* m_disableAnalyzer = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_monitor = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_resetCounters = nullptr;
    QPushButton* m_pidTable = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    core::PendingActions m_actions;
    core::AnalysisTrees* m_trees = nullptr;
};

}  // namespace zem::recording
