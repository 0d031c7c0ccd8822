#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace zem::network {

// The "DVB over IP" dialog (121): protocol, destination address and port of the network output,
// for a multicast group also the hop limit (TTL) and the interface its datagrams leave by, and its
// Start/Stop toggle. Modeless; the main window polls it (DvbIpOutput) and starts or stops the
// sender to match. While started, the protocol and destination cannot be changed.
class CDlgConfigDvbIp final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 121;
    static constexpr int kUdp = 1292;
    static constexpr int kUdpRtp = 1293;
    static constexpr int kPort = 1295;
    static constexpr int kAddress = 1296;
    static constexpr int kStartStop = 1347;
    static constexpr int kDefaultTtl = 16;

    // address: first octet most significant; protocol 0 UDP, 1 UDP/RTP.
    CDlgConfigDvbIp(std::uint32_t address, int port, int protocol, QWidget* parent = nullptr);

    // What a multicast destination is sent with: TTL 1..255 and the interface (name or address;
    // empty: the routing table's choice).
    void setMulticast(int ttl, const QString& interfaceName);

    // Start/Stop: reads the controls into the members and flips the started state.
    void toggle();

    std::uint32_t address() const { return m_address; }
    int port() const { return m_port; }
    int protocol() const { return m_protocol; }
    int ttl() const { return m_ttl; }
    const QString& interfaceName() const { return m_interface; }
    // From construction until the dialog is closed.
    bool isOpen() const { return m_open; }
    bool isStarted() const { return m_started; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void readControls();
    void showStarted();
    // TTL and interface matter for a multicast group only.
    void followAddress();

    QRadioButton* m_udp;
    QRadioButton* m_udpRtp;
    QLineEdit* m_addressEdit;
    QLineEdit* m_portEdit;
    QSpinBox* m_ttlEdit;
    QLineEdit* m_interfaceEdit;
    QPushButton* m_startStop;

    std::uint32_t m_address;
    int m_port;
    int m_protocol;
    int m_ttl = kDefaultTtl;
    QString m_interface;
    bool m_open = true;
    bool m_started = false;
};

}  // namespace zem::network
