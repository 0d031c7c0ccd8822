/*
 * Offers the three packet sizes as radio buttons whose button-group ids are the PacketSizeChoice
 * values, so the group's checked id converts straight back to a choice. An operator click goes
 * through choose, which writes the choice into the "Play Config" word at once and emits
 * choiceChanged. showForPacketSize lets playconfig::packetSizeButtonsFor decide which buttons a
 * file's packet size allows and leaves its word for a later write, while showPadding only moves
 * the check.
 */
#include "zemstation/playback/PlayPacketSizeGroup.h"

#include "engine/PlayConfigWord.h"
#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/BoardRegisters.h"
#include "zemstation/core/NumberedControl.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zem::playback {

namespace playconfig = engine::playconfig;
using playconfig::PacketSizeChoice;

PlayPacketSizeGroup::PlayPacketSizeGroup(QWidget* parent)
    : QGroupBox(QStringLiteral("Packet size"), parent), m_sizes(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    const struct {
        PacketSizeChoice choice;
        int id;
        const char* caption;
    } sizes[] = {{PacketSizeChoice::Size188, ids::kPacketSize188, "1&88 byte"},
                 {PacketSizeChoice::Size188Plus16, ids::kPacketSize188Plus16, "188+1&6 byte"},
                 {PacketSizeChoice::Size204, ids::kPacketSize204, "&204 byte"}};
    for (const auto& size : sizes) {
        QRadioButton* button = core::radio(size.id, QString::fromLatin1(size.caption));
        // showForPacketSize looks the buttons up by ids 0 to 2 in this table's order, with its
        // enabled flags in the same order.
        m_sizes->addButton(button, static_cast<int>(size.choice));
        layout->addWidget(button);
    }
    // Ticked before any file is known, so choice() has a checked id from the start.
    m_sizes->button(static_cast<int>(PacketSizeChoice::Size188))->setChecked(true);
    // idClicked comes from clicks, not from setChecked, so showForPacketSize and showPadding never
    // reach choose.
    connect(m_sizes, &QButtonGroup::idClicked, this, &PlayPacketSizeGroup::choose);
}

void PlayPacketSizeGroup::choose(int choice)
{
    core::BoardRegisters::change(
        [choice](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            registers.words[qvapi::kWordPlayConfig] = playconfig::withPacketSizeChoice(
                registers.words[qvapi::kWordPlayConfig], static_cast<PacketSizeChoice>(choice));
        },
        core::BoardRegisters::Write::Changed);
    emit choiceChanged();
}

void PlayPacketSizeGroup::showForPacketSize(int packetSize)
{
    playconfig::PacketSizeButtons buttons;
    // change returns false without a board; with one, the word computed in the lambda is kept for
    // the next register write (Write::Later).
    const bool board = core::BoardRegisters::change(
        [&](QVREGISTRY& registers, const _QVDEVICEINFO&) {
            buttons = playconfig::packetSizeButtonsFor(registers.words[qvapi::kWordPlayConfig], packetSize);
            registers.words[qvapi::kWordPlayConfig] = buttons.word;
        },
        core::BoardRegisters::Write::Later);
    if (!board)
        buttons = playconfig::packetSizeButtonsFor(0, packetSize);

    const bool enabled[] = {buttons.size188, buttons.size188Plus16, buttons.size204};
    // All three stay visible; a disabled button shows a size the file's packet size rules out.
    for (int choice = 0; choice < 3; ++choice) {
        QAbstractButton* button = m_sizes->button(choice);
        button->setEnabled(enabled[choice]);
        button->show();
    }
    // Without a choice from packetSizeButtonsFor, the check stays where it was.
    if (buttons.choiceSet)
        m_sizes->button(static_cast<int>(buttons.choice))->setChecked(true);
}

void PlayPacketSizeGroup::showPadding(bool padding16)
{
    const auto size = padding16 ? PacketSizeChoice::Size188Plus16 : PacketSizeChoice::Size188;
    m_sizes->button(static_cast<int>(size))->setChecked(true);
}

PacketSizeChoice PlayPacketSizeGroup::choice() const
{
    return static_cast<PacketSizeChoice>(m_sizes->checkedId());
}

}  // namespace zem::playback
