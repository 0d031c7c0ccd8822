#include "engine/PlayConfigWord.h"

namespace zem::engine::playconfig {

std::uint32_t withPacketSizeChoice(std::uint32_t word, PacketSizeChoice choice)
{
    word &= ~(kPackets204 | kPacketSize127 | kPadding16 | kRawData);
    if (choice == PacketSizeChoice::Size188Plus16)
        word |= kPadding16;
    else if (choice == PacketSizeChoice::Size204)
        word |= kPackets204;
    return word;
}

PacketSizeButtons packetSizeButtonsFor(std::uint32_t word, int packetSize)
{
    PacketSizeButtons buttons;
    word &= ~(kPackets204 | kPacketSize127);
    if (packetSize == 127) {
        word |= kPacketSize127;
    } else if (packetSize == 188) {
        buttons.size188 = true;
        buttons.size188Plus16 = true;
        buttons.choice = (word & kPadding16) != 0 ? PacketSizeChoice::Size188Plus16 : PacketSizeChoice::Size188;
        buttons.choiceSet = true;
    } else if (packetSize == 204) {
        word |= kPackets204;
        word &= ~kPadding16;
        buttons.size204 = true;
        buttons.choice = PacketSizeChoice::Size204;
        buttons.choiceSet = true;
    }
    buttons.word = word;
    return buttons;
}

}  // namespace zem::engine::playconfig
