#pragma once

#include "engine/DvbIpSendForwarder.h"
#include "engine/DvbIpSendThread.h"
#include "zemstation/network/DlgConfigDvbIp.h"
#include "zemstation/core/PageDialogs.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace zem::network {

// The station's DVB-over-IP output: the main window's sender, fed by the play and record pages
// through its forwarder, and the "DVB over IP" dialog that starts and stops it. The dialog is made
// when first asked for; while it exists a 100 ms poll follows it: its destination becomes the
// output's, Start starts the sender (unless the port is one the viewer or the analyzer uses, which
// the dialog is told by flipping back), Stop and closing the dialog stop it. An output that cannot
// open its socket (an interface that is not there, say) is stopped again and the operator told
// why.
class DvbIpOutput final : public QObject {
    Q_OBJECT

public:
    static constexpr int kPollMs = 100;
    static constexpr const char* kPortInUseText = "Port is use Please choose another one.";

    struct Destination {
        std::uint32_t address = 0x7F000001;  // first octet most significant
        int port = 1234;
        int protocol = 1;  // 0 UDP, 1 UDP/RTP
        // A multicast group only: the hop limit and the interface the datagrams leave by (empty:
        // the routing table's choice).
        int ttl = CDlgConfigDvbIp::kDefaultTtl;
        QString interfaceName;
    };
    // Whether another output of the station (the viewer's player, the analyzer) sends to port.
    using PortInUse = std::function<bool(int port)>;

    // window: the dialog's parent. dialogs: what tells the operator; by default message boxes.
    DvbIpOutput(const Destination& destination, PortInUse portInUse, QWidget* window,
                std::unique_ptr<core::PageDialogs> dialogs = nullptr);
    // Stops the sender; the pages that feed it must be gone.
    ~DvbIpOutput() override;

    // The forwarder the play and record engines hand their blocks to.
    engine::StreamForwarder& forwarder() { return m_forwarder; }
    engine::CDvbIpSendThread& sender() { return m_sender; }

    // The "DVB over IP" buttons: the dialog, made with the destination on first use, shown.
    void showDialog();
    CDlgConfigDvbIp* dialog() const { return m_dialog; }
    // The destination as the dialog last had it, for the settings.
    const Destination& destination() const { return m_destination; }
    bool isSending() const { return m_sender.isRunning(); }
    // Stops a sending output, the dialog showing "Start" again; true when it was sending.
    bool stopSending();

private:
    void poll();

    Destination m_destination;
    PortInUse m_portInUse;
    QWidget* m_window;
    std::unique_ptr<core::PageDialogs> m_dialogs;
    engine::CDvbIpSendThread m_sender;
    engine::DvbIpSendForwarder m_forwarder{m_sender};
    QPointer<CDlgConfigDvbIp> m_dialog;
    QTimer m_poll;
};

}  // namespace zem::network
