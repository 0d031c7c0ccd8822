#pragma once

#include "engine/FilePassLoop.h"
#include "engine/PlayAdaptations.h"

#include <QGroupBox>

#include <cstdint>
#include <functional>

class CDecodeStream;
class QCheckBox;
class QPushButton;

namespace zem::core {
class PageDialogs;
}

namespace zem::playback {

class SelectionSlider;
struct PlaySettings;

// The "Adaptation" group of the "Play" tab: restamping of PCR with PTS/DTS, TOT/TDT and
// continuity counters, error insertion and the sub range, with the three dialogs that set the
// last three and the values they hold. What is switched on is applied to the page's decoder and,
// for the sub range, to the position slider.
//
// Switching "&TOT/TDT", "&Error insertion" or "&Sub Range" on opens its dialog and the box stays
// on only with OK; switching one off applies at once. UI thread.
class PlayAdaptationGroup final : public QGroupBox {
    Q_OBJECT

public:
    PlayAdaptationGroup(CDecodeStream& decoder, SelectionSlider& slider, core::PageDialogs& dialogs,
                        QWidget* parent = nullptr);

    void showSettings(const PlaySettings& settings);
    void takeSettings(PlaySettings& settings) const;

    // Error insertion, sub range and TOT/TDT as the group holds them, to the decoder and the slider:
    // at creation of the page and after "&Restore Defaults".
    void applyAll();

    // The dialogs as the main window's "&Settings" menu opens them: whatever the box shows.
    void runErrorInsertionDialog();
    void runSubRangeDialog();
    void runTotTdtDialog();

    // The played range in permille: the sub range when its box is on, else the whole file.
    int rangeStart() const;
    int rangeStop() const;

    // The decoder settings a play starts with (FilePassLoop::applyPlayStart): what the boxes and
    // the dialogs hold, with the file bitrate for the restamping.
    engine::PassSettings passSettings(double restampBitrate) const;

    // How the group's changes reach the decoder: the page hands them to its play engine, which
    // makes them between two blocks while a play runs and gives them where it stands in the range
    // (for the PTS/DTS restamping that the "&PCR" box resets). Until one is given, they are made
    // at once, as at the range start.
    using DecoderChange = engine::FilePassLoop::DecoderChange;
    void setDecoderChanges(std::function<void(const DecoderChange&)> apply);

private:
    void pcrToggled();
    void continuityToggled();
    void adaptAll();
    // A dialog box switched on runs its dialog; false when the dialog was cancelled.
    bool runDialogFor(QCheckBox& box);
    bool errorInsertionDialog();
    bool subRangeDialog();
    bool totTdtDialog();
    void applyErrorInsertion();
    void applySubRange();
    void applyTotTdt();
    void applyPcr();
    void showAdaptAllCaption();

    CDecodeStream& m_decoder;
    SelectionSlider& m_slider;
    core::PageDialogs& m_dialogs;
    std::function<void(const DecoderChange&)> m_change;

    engine::ErrorInsertionValues m_errors;
    int m_subRangeStart = 0;   // permille
    int m_subRangeStop = 1000; // permille
    int m_totTdtMode = engine::TotTdtStartTime::kModeFileTime;
    std::int64_t m_totTdtOffset = 0;

    QCheckBox* m_pcr;
    QCheckBox* m_totTdt;
    QCheckBox* m_continuity;
    QCheckBox* m_errorInsertion;
    QCheckBox* m_subRange;
    QPushButton* m_adaptAll;
};

}  // namespace zem::playback
