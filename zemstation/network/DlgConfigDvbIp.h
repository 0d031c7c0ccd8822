#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zem::network {

// The "DVB over IP" dialog (121): protocol, destination address and port of the network output,
// and its Start/Stop toggle. Modeless; the main window polls it (DvbIpOutput) and starts or stops
// the sender to match. While started, the protocol and destination cannot be changed.
class CDlgConfigDvbIp final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 121;
    static constexpr int kUdp = 1292;
    static constexpr int kUdpRtp = 1293;
    static constexpr int kPort = 1295;
    static constexpr int kAddress = 1296;
    static constexpr int kStartStop = 1347;

    // address: first octet most significant; protocol 0 UDP, 1 UDP/RTP.
    CDlgConfigDvbIp(std::uint32_t address, int port, int protocol, QWidget* parent = nullptr);

    // Start/Stop: reads the controls into the members and flips the started state.
    void toggle();

    std::uint32_t address() const { return m_address; }
    int port() const { return m_port; }
    int protocol() const { return m_protocol; }
    // From construction until the dialog is closed.
    bool isOpen() const { return m_open; }
    bool isStarted() const { return m_started; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void readControls();
    void showStarted();

    QRadioButton* m_udp;
    QRadioButton* m_udpRtp;
    QLineEdit* m_addressEdit;
    QLineEdit* m_portEdit;
    QPushButton* m_startStop;

    std::uint32_t m_address;
    int m_port;
    int m_protocol;
    bool m_open = true;
    bool m_started = false;
};

}  // namespace zem::network
