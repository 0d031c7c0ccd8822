/*
 * Builds the "Source" group's single row and runs the network input's life: opening and closing it
 * through engine::NetworkSourceModel, and a QTimer that asks the model to examine the incoming
 * stream through the shared decoder until one examination is done. Whether the timer may run is
 * decided in examinationDue from four things: no play, no hold, the network source chosen and the
 * model still examining. setPlaying, holdExamination, resumeExamination, chooseSource,
 * toggleNetworkInput and examineTick each check it again. updateButtons derives every enabled
 * state from the same flags and the input's open state, while showSettings and takeSettings move
 * the controls to and from PlaySettings.
 */
#include "zemstation/playback/PlaySourceGroup.h"

#include "engine/PlayEngine.h"
#include "zemstation/core/Ipv4Text.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageDialogs.h"
#include "zemstation/core/Settings.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/playback/PlaySettings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace zem::playback {

using engine::NetworkInput;
using engine::NetworkSourceModel;

PlaySourceGroup::PlaySourceGroup(CDecodeStream& decoder, core::PageDialogs& dialogs, QWidget* parent)
    : QGroupBox(QStringLiteral("Source"), parent), m_decoder(decoder), m_dialogs(dialogs)
{
    m_fileName = core::label(ids::kFileName, QString());
    m_fileName->setFrameShape(QFrame::StyledPanel);
    m_fileName->setMinimumWidth(240);
    m_fileName->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* file = core::radio(ids::kFileSource, QStringLiteral("File"));
    auto* network = core::radio(ids::kNetworkSource, QStringLiteral("Network"));
    m_sources = new QButtonGroup(this);
    // The ids are the Source values, so source() and settings.fileNetworkMode map straight onto
    // these buttons.
    m_sources->addButton(file, static_cast<int>(Source::File));
    m_sources->addButton(network, static_cast<int>(Source::Network));
    // Checked before the idToggled connection below, so construction does not run chooseSource.
    file->setChecked(true);

    m_protocol = core::numbered(new QComboBox, ids::kNetworkProtocol);
    // The items are UDP then RTP; readInput and the settings treat the combo index as the
    // protocol.
    m_protocol->addItems({QString::fromLatin1(NetworkSourceModel::protocolName(NetworkSourceModel::Protocol::Udp)),
                          QString::fromLatin1(NetworkSourceModel::protocolName(NetworkSourceModel::Protocol::Rtp))});
    m_port = core::numbered(new QSpinBox, ids::kNetworkPort);
    m_port->setRange(0, core::kPortMax);
    m_address = new QLineEdit;
    m_address->setObjectName(QStringLiteral("networkAddress"));
    m_address->setPlaceholderText(QStringLiteral("any address"));
    m_address->setToolTip(QStringLiteral("Empty: the stream is taken from the first sender heard on any local address.\n"
                                         "A multicast group (224.0.0.0 to 239.255.255.255) is joined on the interface."));
    m_address->setMaximumWidth(130);
    core::acceptDottedText(*m_address);
    m_interface = new QLineEdit;
    m_interface->setObjectName(QStringLiteral("networkInterface"));
    m_interface->setPlaceholderText(QStringLiteral("interface"));
    m_interface->setToolTip(QStringLiteral("The interface (name or address) the multicast group is joined on; empty: the "
                                           "system's choice"));
    m_interface->setMaximumWidth(110);

    m_fileOpen = core::numbered(new QPushButton(QStringLiteral("Open")), ids::kOpen);
    m_networkOpen = core::numbered(new QPushButton(QStringLiteral("Open")), ids::kNetworkOpen);

    // One row: the file, then the network input.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(file);
    layout->addWidget(m_fileName, 1);
    layout->addWidget(m_fileOpen);
    layout->addSpacing(12);
    layout->addWidget(network);
    layout->addWidget(m_protocol);
    layout->addWidget(m_address);
    layout->addWidget(m_interface);
    layout->addWidget(new QLabel(QStringLiteral("Port")));
    layout->addWidget(m_port);
    layout->addWidget(m_networkOpen);

    // The timer is only started where examinationDue says so.
    m_examineTimer.setInterval(NetworkSourceModel::kExaminePeriodMs);
    connect(&m_examineTimer, &QTimer::timeout, this, &PlaySourceGroup::examineTick);
    // idToggled fires for the button being unchecked as well; acting on the checked one only runs
    // chooseSource once per switch.
    connect(m_sources, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            chooseSource();
    });
    connect(m_fileOpen, &QPushButton::clicked, this, &PlaySourceGroup::fileOpenRequested);
    connect(m_networkOpen, &QPushButton::clicked, this, &PlaySourceGroup::toggleNetworkInput);
    connect(m_address, &QLineEdit::textChanged, this, &PlaySourceGroup::followAddress);
    // Sets the interface edit's state for the initial empty address.
    followAddress();
}

PlaySourceGroup::~PlaySourceGroup() = default;

void PlaySourceGroup::showSettings(const PlaySettings& settings)
{
    {
        // Blocked so that restoring the source neither runs chooseSource nor emits sourceChanged;
        // an id with no button leaves the choice as it was.
        const QSignalBlocker quiet(m_sources);
        if (QAbstractButton* source = m_sources->button(settings.fileNetworkMode))
            source->setChecked(true);
    }
    m_protocol->setCurrentIndex(settings.networkType);
    m_port->setValue(settings.networkPort);
    // Address 0 is shown as empty text, which readInput and takeSettings turn back into 0.
    m_address->setText(settings.networkAddress == 0 ? QString() : core::dottedText(settings.networkAddress));
    m_interface->setText(settings.networkInterface);
}

void PlaySourceGroup::takeSettings(PlaySettings& settings) const
{
    settings.fileNetworkMode = m_sources->checkedId();
    settings.networkType = m_protocol->currentIndex();
    settings.networkPort = m_port->value();
    // Text that does not parse is stored as 0, every local address.
    settings.networkAddress = core::parseDotted(m_address->text()).value_or(0);
    settings.networkInterface = m_interface->text().trimmed();
}

PlaySourceGroup::Source PlaySourceGroup::source() const
{
    // Anything but the network id, including no checked button, counts as the file.
    return m_sources->checkedId() == static_cast<int>(Source::Network) ? Source::Network : Source::File;
}

void PlaySourceGroup::showFileName(const QString& name)
{
    m_fileName->setText(name);
}

void PlaySourceGroup::setPlaying(bool playing)
{
    m_playing = playing;
    // A play stops the examination at once; when it ends the timer only restarts if an examination
    // is still due.
    if (playing)
        m_examineTimer.stop();
    else if (examinationDue())
        m_examineTimer.start();
    updateButtons();
}

void PlaySourceGroup::holdExamination()
{
    m_held = true;
    m_examineTimer.stop();
}

void PlaySourceGroup::resumeExamination()
{
    m_held = false;
    // A hold ending restarts the timer only if nothing else, such as a play, still stops it.
    if (examinationDue())
        m_examineTimer.start();
}

bool PlaySourceGroup::examinationDue() const
{
    // isExamining becomes false once an examination is done, which keeps the timer from restarting
    // afterwards.
    return !m_playing && !m_held && isNetwork() && m_network.isExamining();
}

void PlaySourceGroup::updateButtons()
{
    const bool network = isNetwork();
    // The source cannot change under a play.
    for (QAbstractButton* button : m_sources->buttons())
        button->setEnabled(!m_playing);
    // The file's "Open" follows the page's control set with the file source.
    if (network || m_playing)
        m_fileOpen->setEnabled(false);
    m_networkOpen->setEnabled(network && !m_playing);
    // The caption follows the open state even while the button is disabled.
    m_networkOpen->setText(m_network.isOpen() ? QStringLiteral("Close") : QStringLiteral("Open"));
    // Where the input listens is chosen while it is closed.
    const bool choosing = network && !m_network.isOpen() && !m_playing;
    m_protocol->setEnabled(choosing);
    m_port->setEnabled(choosing);
    m_address->setEnabled(choosing);
    // The interface edit depends on whether the address edit is enabled, so it is worked out again
    // after the address changes state.
    followAddress();
}

void PlaySourceGroup::followAddress()
{
    const std::optional<std::uint32_t> address = core::parseDotted(m_address->text());
    m_interface->setEnabled(m_address->isEnabled() && address && NetworkInput::isMulticast(*address));
}

void PlaySourceGroup::chooseSource()
{
    // Nothing changes under a play, which also has the source buttons disabled.
    if (m_playing)
        return;
    // The input stays open, but nothing is examined while the file is the source.
    if (examinationDue())
        m_examineTimer.start();
    else
        m_examineTimer.stop();
    updateButtons();
    emit sourceChanged();
}

bool PlaySourceGroup::readInput(NetworkInput& input)
{
    input.rtp = m_protocol->currentIndex() == static_cast<int>(NetworkSourceModel::Protocol::Rtp);
    input.port = m_port->value();
    // Reset first so empty text means every local address.
    input.address = 0;
    const QString addressText = m_address->text().trimmed();
    if (!addressText.isEmpty()) {
        const std::optional<std::uint32_t> address = core::parseDotted(addressText);
        if (!address) {
            m_dialogs.show(this, QMessageBox::Warning,
                           QStringLiteral("\"%1\" is not an IPv4 address. Leave the address empty to listen on every "
                                          "local address.")
                               .arg(addressText));
            return false;
        }
        input.address = *address;
    }
    // Only a multicast group uses the interface; any other address gets an empty name, whatever
    // the edit holds.
    input.interfaceName = NetworkInput::isMulticast(input.address) ? m_interface->text().trimmed().toStdString() : "";
    return true;
}

void PlaySourceGroup::toggleNetworkInput()
{
    if (m_playing || !isNetwork())
        return;
    if (m_network.isOpen()) {
        // The timer stops before the input closes, so no tick examines a closing input.
        m_examineTimer.stop();
        m_network.close();
    } else {
        NetworkInput input;
        if (!readInput(input))
            return;
        m_network.setInput(input);
        // On failure the operator gets the play's "not opened" message with the model's error; the
        // input stays closed and no signal is sent.
        if (!m_network.open(m_decoder)) {
            m_dialogs.show(this, QMessageBox::Warning,
                           QString::fromLatin1(engine::CPlayEngine::startMessage(engine::PlayStartResult::NetworkNotOpened)) +
                               QStringLiteral("\n") + QString::fromStdString(m_network.error()));
            return;
        }
        // A fresh input is examined unless a hold or the source choice stops it.
        if (examinationDue())
            m_examineTimer.start();
    }
    updateButtons();
    emit networkInputChanged();
}

void PlaySourceGroup::examineTick()
{
    // Never under a play: the examination resets the decoder the play thread feeds.
    if (!examinationDue()) {
        m_examineTimer.stop();
        return;
    }
    // false: no examination was finished this tick, so the timer stays and tries again.
    if (!m_network.examine(m_decoder))
        return;
    // One finished examination stops the timer; the figures are read from network() after the
    // signal.
    m_examineTimer.stop();
    emit networkExamined();
}

}  // namespace zem::playback
