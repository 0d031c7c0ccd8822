/*
 * Builds the modeless DVB over IP dialog and keeps its protocol, address, port, TTL and interface
 * in members that the owner reads through getters. The Start/Stop button runs toggle, which copies
 * the controls into the members through readControls and flips the started state. showStarted then
 * locks protocol, address and port while started, and writes the stored values back into the
 * edits. followAddress enables TTL and interface only for a multicast address while stopped, and
 * runs on every address edit. Closing by the close box or by Escape clears both the open and the
 * started flags, which the poller reads.
 */
#include "zemstation/network/DlgConfigDvbIp.h"

#include "zemstation/core/Ipv4Text.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/Settings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace zem::network {

// Any nonzero protocol becomes 1 (UDP/RTP). Since readControls also only writes 0 or 1, protocol()
// never returns anything else.
CDlgConfigDvbIp::CDlgConfigDvbIp(std::uint32_t address, int port, int protocol, QWidget* parent)
    : QDialog(parent, Qt::Tool), m_address(address), m_port(port), m_protocol(protocol == 0 ? 0 : 1)
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("DVB over IP"));
    setModal(false);

    m_udp = core::numbered(new QRadioButton(QStringLiteral("UDP")), kUdp);
    m_udpRtp = core::numbered(new QRadioButton(QStringLiteral("UDP/RTP")), kUdpRtp);
    (m_protocol == 0 ? m_udp : m_udpRtp)->setChecked(true);
    auto* protocolBox = new QGroupBox(QStringLiteral("Protocol"));
    auto* protocolLayout = new QHBoxLayout(protocolBox);
    protocolLayout->addWidget(m_udp);
    protocolLayout->addWidget(m_udpRtp);

    m_addressEdit = core::numbered(new QLineEdit(core::dottedText(address)), kAddress);
    core::acceptDottedText(*m_addressEdit);
    m_portEdit = core::numbered(new QLineEdit(QString::number(port)), kPort);
    // The validator limits what can be typed; readControls still parses the text and checks the
    // range before taking a port.
    m_portEdit->setValidator(new QIntValidator(0, core::kPortMax, m_portEdit));
    m_ttlEdit = new QSpinBox;
    m_ttlEdit->setObjectName(QStringLiteral("dvbIpTtl"));
    m_ttlEdit->setRange(1, 255);
    // m_ttl still holds kDefaultTtl at this point; setMulticast replaces it once the owner passes
    // the stored TTL.
    m_ttlEdit->setValue(m_ttl);
    m_ttlEdit->setToolTip(QStringLiteral("How many routers a multicast datagram may cross"));
    m_interfaceEdit = new QLineEdit;
    m_interfaceEdit->setObjectName(QStringLiteral("dvbIpInterface"));
    m_interfaceEdit->setPlaceholderText(QStringLiteral("as routed"));
    m_interfaceEdit->setToolTip(
        QStringLiteral("The interface (name or address) multicast datagrams leave by; empty: the routing table's choice"));
    auto* destination = new QGroupBox(QStringLiteral("Destination"));
    auto* destinationLayout = new QGridLayout(destination);
    destinationLayout->addWidget(new QLabel(QStringLiteral("Address:")), 0, 0);
    destinationLayout->addWidget(m_addressEdit, 0, 1);
    destinationLayout->addWidget(new QLabel(QStringLiteral("Port:")), 1, 0);
    destinationLayout->addWidget(m_portEdit, 1, 1);
    destinationLayout->addWidget(new QLabel(QStringLiteral("TTL:")), 2, 0);
    destinationLayout->addWidget(m_ttlEdit, 2, 1);
    destinationLayout->addWidget(new QLabel(QStringLiteral("Interface:")), 3, 0);
    destinationLayout->addWidget(m_interfaceEdit, 3, 1);

    m_startStop = core::numbered(new QPushButton(QStringLiteral("Start")), kStartStop);
    m_startStop->setDefault(true);
    connect(m_startStop, &QPushButton::clicked, this, &CDlgConfigDvbIp::toggle);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(protocolBox);
    layout->addWidget(destination);
    layout->addWidget(m_startStop, 0, Qt::AlignRight);
    connect(m_addressEdit, &QLineEdit::textChanged, this, &CDlgConfigDvbIp::followAddress);
    // Sets the initial enabled state of TTL and interface for the address the dialog opened with.
    followAddress();
}

void CDlgConfigDvbIp::setMulticast(int ttl, const QString& interfaceName)
{
    // Out-of-range TTLs are pulled into the spin box range so that member and control agree: 0
    // becomes 1 and 300 becomes 255.
    m_ttl = std::clamp(ttl, 1, 255);
    m_interface = interfaceName.trimmed();
    m_ttlEdit->setValue(m_ttl);
    m_interfaceEdit->setText(m_interface);
}

void CDlgConfigDvbIp::followAddress()
{
    const std::optional<std::uint32_t> address = core::parseDotted(m_addressEdit->text());
    // 224.0.0.0/4
    const bool multicast = address && (*address >> 28) == 0xE;
    m_ttlEdit->setEnabled(multicast && !m_started);
    m_interfaceEdit->setEnabled(multicast && !m_started);
}

void CDlgConfigDvbIp::readControls()
{
    // What the validators let through is a whole address and a port; an edit left half typed
    // keeps the value it had.
    if (const std::optional<std::uint32_t> address = core::parseDotted(m_addressEdit->text()))
        m_address = *address;
    bool ok = false;
    const int port = m_portEdit->text().toInt(&ok);
    // An unparsable port text, or one outside 0..kPortMax, leaves m_port as it was.
    if (ok && port >= 0 && port <= core::kPortMax)
        m_port = port;
    m_protocol = m_udpRtp->isChecked() ? 1 : 0;
    // TTL and interface are read whatever the address is; they only matter when it is multicast.
    m_ttl = m_ttlEdit->value();
    m_interface = m_interfaceEdit->text().trimmed();
}

void CDlgConfigDvbIp::toggle()
{
    readControls();
    // The flip happens after reading, so Start takes the values on screen and Stop keeps the ones
    // the output ran with.
    m_started = !m_started;
    showStarted();
}

void CDlgConfigDvbIp::showStarted()
{
    m_startStop->setText(m_started ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // Only protocol and destination are locked here; followAddress sets TTL and interface.
    for (QWidget* control : {static_cast<QWidget*>(m_udp), static_cast<QWidget*>(m_udpRtp),
                             static_cast<QWidget*>(m_addressEdit), static_cast<QWidget*>(m_portEdit)})
        control->setEnabled(!m_started);
    // The controls show what the output uses.
    m_addressEdit->setText(core::dottedText(m_address));
    m_portEdit->setText(QString::number(m_port));
    // This runs after the address text is rewritten, so the enabled state reflects the stored
    // address and the new started state.
    followAddress();
}

void CDlgConfigDvbIp::closeEvent(QCloseEvent* event)
{
    // A closed dialog reports that it is not started, so its owner stops sending on its next
    // check.
    m_open = false;
    m_started = false;
    QDialog::closeEvent(event);
}

void CDlgConfigDvbIp::reject()
{
    // Escape closes the dialog as its close box does.
    m_open = false;
    m_started = false;
    QDialog::reject();
}

}  // namespace zem::network
