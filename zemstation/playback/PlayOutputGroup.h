#pragma once

#include "engine/PlayConfigWord.h"

#include "qvapi/DeviceInfo.h"

#include <QGroupBox>

#include <cstdint>

class QCheckBox;

namespace zem::core {
class PageDialogs;
}

namespace zem::playback {

// The "Output" group of the "Play" tab: where the stream leaves the device (serial, the parallel
// outputs, compact flash, IF/RF) and the SMPTE output processing. Each change goes to the board's
// "Play Config" word at once. The parallel outputs ("Parallel &LVDS", "Parallel &TTL",
// "Comp. Flash") go on and off together; compact flash is refused while the card slot is empty.
class PlayOutputGroup final : public QGroupBox {
    Q_OBJECT

public:
    static constexpr const char* kNoCardText = "The Compact Flash Card is not inserted";

    explicit PlayOutputGroup(core::PageDialogs& dialogs, QWidget* parent = nullptr);

    // Some output is chosen: play refuses to start without one.
    bool anyOutput() const;
    bool parallelLvds() const;
    // "Comp. Flash" is on, and the board has a card slot with no card in it (asked of the device).
    bool cardMissing() const;
    // The outputs and processing as the board's word 1 has them when the tab is shown, "&IF and RF"
    // on a board with a modulator; shown without writing anything.
    void showBoardOutputs(const engine::playconfig::Activation& found, const _QVDEVICEINFO& info);

signals:
    // The parallel outputs went on or off: they lower the highest bitrate.
    void parallelOutputsChanged(bool on);

private:
    void setParallelOutputs(bool on);
    void compactFlashClicked(bool on);
    void setBit(std::uint32_t bits, bool on);

    core::PageDialogs& m_dialogs;
    QCheckBox* m_serial;
    QCheckBox* m_parallelLvds;
    QCheckBox* m_parallelTtl;
    QCheckBox* m_compactFlash;
    QCheckBox* m_ifRf;
    QCheckBox* m_blanking;
    QCheckBox* m_ioProcessing;
    QCheckBox* m_detectTrs;
};

}  // namespace zem::playback
