#pragma once

#include "engine/NetworkSourceModel.h"

#include <QGroupBox>
#include <QTimer>

class CDecodeStream;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zem::core {
class PageDialogs;
}

namespace zem::playback {

struct PlaySettings;

// The "Source" group of the "Play" tab: the file, with its name and "Open", or the DVB-over-IP
// input, with protocol, port, the address it listens on (every local address when left empty, or a
// multicast group joined on the interface given) and its own "Open"/"Close". Once the input is
// open, every 500 ms the group looks whether enough of the stream has come and then examines it
// through the tab's decoder.
//
// The group knows whether a play runs. While one does the play thread decodes into the same
// decoder and reads the board's words the examination would rewrite: the source cannot change, the
// input is neither opened nor closed, and nothing is examined. The examination also stops while
// the file is the source. UI thread.
class PlaySourceGroup final : public QGroupBox {
    Q_OBJECT

public:
    enum class Source { File = 0, Network = 1 };

    PlaySourceGroup(CDecodeStream& decoder, core::PageDialogs& dialogs, QWidget* parent = nullptr);
    ~PlaySourceGroup() override;

    void showSettings(const PlaySettings& settings);
    void takeSettings(PlaySettings& settings) const;

    Source source() const;
    bool isNetwork() const { return source() == Source::Network; }
    void showFileName(const QString& name);
    const engine::NetworkSourceModel& network() const { return m_network; }
    // Where a play from the network listens: where the examined input listened.
    const engine::NetworkInput& networkInput() const { return m_network.input(); }

    // A play starts (true) or is over (false).
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    // The examination waits while the page's timers are held (an FPGA load behind its dialog).
    void holdExamination();
    void resumeExamination();
    // Enables what may be used now: the source choice and the network input while nothing plays,
    // the file's "Open" only with the file source (the page's control set decides the rest).
    void updateButtons();

signals:
    // The operator chose the other source.
    void sourceChanged();
    // The file's "Open" was pressed.
    void fileOpenRequested();
    // The network input was opened or closed.
    void networkInputChanged();
    // The network input's stream was examined: valid or not, its figures are in network().
    void networkExamined();

private:
    void toggleNetworkInput();
    void examineTick();
    void chooseSource();
    // The address edit changed: the interface matters for a multicast group only.
    void followAddress();
    // The input as the controls say; false, with the operator told why, for an address that is not
    // one.
    bool readInput(engine::NetworkInput& input);
    bool examinationDue() const;

    CDecodeStream& m_decoder;
    core::PageDialogs& m_dialogs;
    engine::NetworkSourceModel m_network;
    QTimer m_examineTimer;  // 64
    bool m_playing = false;
    bool m_held = false;

    QButtonGroup* m_sources = nullptr;
    QLabel* m_fileName = nullptr;
    QPushButton* m_fileOpen = nullptr;
    QComboBox* m_protocol = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_interface = nullptr;
    QPushButton* m_networkOpen = nullptr;
};

}  // namespace zem::playback
