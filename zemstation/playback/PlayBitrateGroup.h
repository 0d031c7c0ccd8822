#pragma once

#include "engine/PlayBitrates.h"
#include "engine/PlayFileModel.h"

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace zem::core {
class PageDialogs;
}

namespace zem::playback {

// The "Bitrates" group of the "Play" tab: the file's bitrate and the output bitrate (with the
// hardware re-mux that pads up to it), burst mode with its size, and the RF bitrate of a
// modulator. The two bitrates are the file model's edits; every change is validated at once: an
// edit out of range for the kind and the outputs gets a coloured background, and while the page
// is active the device is given the bitrates (words 2 and 3).
class PlayBitrateGroup final : public QGroupBox {
    Q_OBJECT

public:
    static constexpr const char* kBurstSizeText =
        "Burst size is larger then the packetsize (%1)\nBurstsize is set to the maximum value";
    // An edit whose value cannot be played.
    static QColor invalidColour();

    PlayBitrateGroup(engine::PlayFileModel& file, core::PageDialogs& dialogs, QWidget* parent = nullptr);

    // Validated with the next change or validate(): a page being shown checks the range first.
    void setKind(engine::StreamFileKind kind);
    // "Parallel &LVDS" lowers the highest bitrate.
    void setParallelLvds(bool on);
    // While active, validation also writes the bitrates to the device. At activation a file
    // bitrate out of range gives both edits 40,000,000.
    void setActive(bool active);

    // The file model's bitrates into the edits (after an examination), then validated.
    void showFileBitrates();
    // Checks both edits, colours them, and gives the device the bitrates while active.
    engine::PlayBitrates::Result validate();
    // "D&efault": the measured bitrate into both edits (the output only for test packets).
    void takeDefaults();

    bool remux() const;
    // Re-mux as the board has it (word 1 bit 14), with the output edit enabled for it; when on, the
    // output bitrate the board was given (word 3). Nothing is written or validated yet.
    void showRemux(bool on, std::uint32_t boardOutputBitrate);
    // Burst mode and size as the board has them (word 4; 0 and 1 both mean no bursts).
    void showBurstSize(std::uint32_t burstSize);
    // The bitrates the board was given (words 2 and 3), for the test packet generator.
    void showBoardBitrates(std::uint32_t fileBitrate, std::uint32_t outputBitrate);
    void setRfBitrate(int bitsPerSecond);

private:
    void remuxClicked(bool on);
    void burstSizeChanged();

    engine::PlayFileModel& m_file;
    core::PageDialogs& m_dialogs;
    engine::StreamFileKind m_kind = engine::StreamFileKind::Dvb;
    bool m_parallelLvds = false;
    bool m_active = false;

    QLineEdit* m_fileBitrate;
    QLineEdit* m_outputBitrate;
    QCheckBox* m_remux;
    QCheckBox* m_burstMode;
    QLineEdit* m_burstSize;
    QLabel* m_rfBitrate;
};

}  // namespace zem::playback
