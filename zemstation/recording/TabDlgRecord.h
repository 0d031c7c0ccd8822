#pragma once

#include "zemstation/recording/RecordSettings.h"
#include "zemstation/recording/TabDlgRecCtrls.h"
#include "zemstation/shell/core/PendingActions.h"
#include "zemstation/shell/core/TabPage.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace zem::shell {
class AnalysisTrees;
}

namespace zem::recording {

class SpinButton;

// The "Record" tab (dialog 129): which input is captured and how (kind, record select, options,
// hardware PID filter), into which file and for how long, with the input's state, counters and the
// live program and PID trees. Which controls show follows the tab control set for the current
// board's device type and the page's mode.
//
// The page keeps the "Record" settings: read when it is created, written when it is destroyed.
class CTabDlgRecord : public shell::TabPage {
    Q_OBJECT

public:
    static constexpr int kDialogId = 129;
    // Record kinds, which are also the control-set modes while idle.
    enum class Kind { Dvb = 0, Smpte = 1, Raw = 2 };
    // Control-set mode while monitoring or recording.
    static constexpr int kModeRunning = 3;

    explicit CTabDlgRecord(Kind kind = Kind::Dvb, QWidget* parent = nullptr);
    ~CTabDlgRecord() override;

    void applyControlSet() override;
    int mode() const override;
    bool isRunning() const override;
    void stop() override;
    void stopTimers() override;
    void restartTimers() override;

private:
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

    CTabDlgRecCtrls m_controls;
    RecordSettings m_settings;
    Kind m_kind = Kind::Dvb;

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
    shell::PendingActions m_actions;
    shell::AnalysisTrees* m_trees = nullptr;
};

}  // namespace zem::recording
