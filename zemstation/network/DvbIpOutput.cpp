/*
 * Owns the network sender and the DVB over IP dialog and keeps them in step by polling. showDialog
 * creates the dialog once and starts the timer. Each poll copies the dialog's destination, then
 * starts or stops the sender to match the dialog's started flag. A closed dialog ends polling and
 * sending and is deleted later. A failed start, from a port in use or a socket error, flips the
 * dialog back and shows a warning.
 */
#include "zemstation/network/DvbIpOutput.h"

#include "zemstation/network/DlgConfigDvbIp.h"


namespace zem::network {

DvbIpOutput::DvbIpOutput(const Destination& destination, PortInUse portInUse, QWidget* window,
                         std::unique_ptr<core::PageDialogs> dialogs)
    : m_destination(destination),
      m_portInUse(std::move(portInUse)),
      m_window(window),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<core::PageDialogs>())
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &DvbIpOutput::poll);
}

DvbIpOutput::~DvbIpOutput()
{
    m_poll.stop();
    m_sender.stop();
    // The dialog is parented to the window, so it is deleted here explicitly; the QPointer reads
    // null if it is already gone.
    delete m_dialog.data();
}

void DvbIpOutput::showDialog()
{
    if (!m_dialog) {
        m_dialog = new CDlgConfigDvbIp(m_destination.address, m_destination.port, m_destination.protocol, m_window);
        m_dialog->setMulticast(m_destination.ttl, m_destination.interfaceName);
    }
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
    // The timer is started on every show; starting a running QTimer restarts it.
    m_poll.start();
}

bool DvbIpOutput::stopSending()
{
    const bool sending = m_sender.isRunning();
    // Flipping the dialog back to Start keeps the next poll from starting the sender again.
    if (m_dialog && m_dialog->isStarted())
        m_dialog->toggle();
    m_sender.stop();
    return sending;
}

void DvbIpOutput::poll()
{
    if (!m_dialog) {
        m_poll.stop();
        m_sender.stop();
        return;
    }
    if (!m_dialog->isOpen()) {
        m_poll.stop();
        m_sender.stop();
        // The dialog is deleted later and the pointer dropped, so the next showDialog builds a
        // fresh one from m_destination.
        m_dialog->deleteLater();
        m_dialog = nullptr;
        return;
    }
    // The destination follows the dialog on every poll, started or not, so destination() holds
    // what the settings should keep.
    m_destination = {m_dialog->address(), m_dialog->port(), m_dialog->protocol(), m_dialog->ttl(),
                     m_dialog->interfaceName()};
    const bool started = m_dialog->isStarted();
    if (started && !m_sender.isRunning()) {
        if (m_portInUse && m_portInUse(m_destination.port)) {
            // The port check comes before anything is opened; the toggle returns the dialog to
            // Start, and the sender was never started.
            m_dialog->toggle();
            m_dialogs->show(m_dialog, QMessageBox::Warning, QString::fromLatin1(kPortInUseText));
            return;
        }
        // Any nonzero protocol is passed to the sender as 1.
        m_sender.setDestination(m_destination.address, m_destination.port, m_destination.protocol != 0 ? 1 : 0);
        m_sender.setMulticast(m_destination.ttl, m_destination.interfaceName.toStdString());
        m_sender.start();
        const std::string error = m_sender.openError();
        if (!error.empty()) {
            // Nothing would leave: the dialog shows "Start" again and says why.
            m_sender.stop();
            m_dialog->toggle();
            m_dialogs->show(m_dialog, QMessageBox::Warning,
                            QStringLiteral("The DVB over IP output cannot be started: %1").arg(QString::fromStdString(error)));
        }
    } else if (!started && m_sender.isRunning()) {
        m_sender.stop();
    }
}

}  // namespace zem::network
