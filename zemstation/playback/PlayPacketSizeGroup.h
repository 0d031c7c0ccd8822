#pragma once

#include "engine/PlayConfigWord.h"

#include <QGroupBox>

class QButtonGroup;
class QRadioButton;

namespace zem::playback {

// The "Packet size" group of the "Play" tab: the packet size the device puts out. A file of
// 188-byte packets may go out as they are or with 16 padding bytes each; a file of 204-byte
// packets only as it is; without a known packet size no choice is offered.
class PlayPacketSizeGroup final : public QGroupBox {
    Q_OBJECT

public:
    explicit PlayPacketSizeGroup(QWidget* parent = nullptr);

    // Enables the buttons the file's packet size allows (0: none known), chooses, shows all three
    // and puts the size into the "Play Config" word for the next register write.
    void showForPacketSize(int packetSize);
    // Chooses "188+1&6 byte" or "1&88 byte" as the board's word 1 has it (bit 7), without writing.
    void showPadding(bool padding16);
    engine::playconfig::PacketSizeChoice choice() const;

signals:
    // The operator chose a size; the output bitrate's word depends on it.
    void choiceChanged();

private:
    void choose(int choice);

    QButtonGroup* m_sizes;
};

}  // namespace zem::playback
