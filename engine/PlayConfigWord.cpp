/*
 * Edits play-config word 1 bit by bit and returns the new word without touching the board.
 * Packet-size choices and file packet sizes set or clear the 204, 127 and padding bits. The
 * parallel outputs carry the device's clock bit. Activation reads the kind, re-mux and processing
 * bits, then marks the board as playing with the output stopped. A chosen kind sets its kind bits
 * and drops the ones that kind cannot use.
 */
#include "engine/PlayConfigWord.h"

namespace zem::engine::playconfig {

std::uint32_t withPacketSizeChoice(std::uint32_t word, PacketSizeChoice choice)
{
    // Raw data is cleared too, so choosing 188 leaves none of these bits set.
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
    // The 127 and 204 bits are rebuilt from the file's packet size; padding is kept for 188 so
    // that an earlier 188+16 choice stays chosen.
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
        // A 204-byte packet takes no 16 padding bytes, so the padding bit goes.
        word &= ~kPadding16;
        buttons.size204 = true;
        buttons.choice = PacketSizeChoice::Size204;
        buttons.choiceSet = true;
    }
    buttons.word = word;
    return buttons;
}

std::uint32_t withParallelOutputs(std::uint32_t word, bool on, bool clockFromDevice)
{
    if (!on)
        return word & ~kParallelOutputs;
    word |= kParallelOutputs;
    return clockFromDevice ? word | kParallelClockFromDevice : word & ~kParallelClockFromDevice;
}

Activation activationOf(std::uint32_t word0, std::uint32_t word1, bool parallelClockFromDevice)
{
    Activation found;
    // The tests run in this order, so test-generator bits win over raw bits. A word with neither
    // transport stream nor SMPTE gets the transport stream bit and reads as DVB.
    if ((word1 & kTransportStream) != 0 && (word1 & kTestPacketGenerator) != 0)
        found.kind = StreamFileKind::HwTestPackets;
    else if ((word1 & kTransportStream) != 0 && (word1 & kRawData) != 0)
        found.kind = StreamFileKind::Raw;
    else if ((word1 & kTransportStream) != 0)
        found.kind = StreamFileKind::Dvb;
    else if ((word1 & kSmpte) != 0)
        found.kind = StreamFileKind::Smpte;
    else
        word1 |= kTransportStream;

    // Bit 14 is the one read back; bit 6 goes with it.
    found.remux = (word1 & bit(14)) != 0;
    // Both re-mux bits follow bit 14, so bit 6 set on its own is cleared.
    word1 = found.remux ? word1 | kRemux : word1 & ~kRemux;
    found.parallelOutputs = (word1 & kParallelOutputs) != 0;
    if (found.parallelOutputs)
        word1 = withParallelOutputs(word1, true, parallelClockFromDevice);
    found.padding16 = (word1 & kPadding16) != 0;
    found.blanking = (word1 & kBlanking) != 0;
    found.ioProcessing = (word1 & kIoProcessing) != 0;
    found.detectTrs = (word1 & kDetectTrs) != 0;

    // The output is left stopped; poll sets it running later.
    word1 &= ~(kOutputRunning | kClearedAtActivation);
    word1 |= kSetAtActivation | kPlayActive;
    found.word0 = word0 & ~kRecordClearedAtPlayActivation;
    found.word1 = word1;
    return found;
}

std::uint32_t withKind(std::uint32_t word, StreamFileKind kind)
{
    // Every kind bit is cleared first, so exactly one kind remains set.
    word &= ~(kTransportStream | kSmpte | kRawData);
    switch (kind) {
    case StreamFileKind::Dvb:
        word |= kTransportStream;
        word &= ~(kTestPacketGenerator | kCounterPackets);
        break;
    case StreamFileKind::Smpte:
        word |= kSmpte;
        word &= ~(kTestPacketGenerator | kCounterPackets);
        break;
    case StreamFileKind::Raw:
        word |= kTransportStream | kRawData;
        // Raw data also loses the re-mux and counter-packet bits.
        word &= ~(kTestPacketGenerator | kRemux | kCounterPackets);
        break;
    case StreamFileKind::HwTestPackets:
        word |= kTransportStream | kTestPacketGenerator;
        word &= ~kRemux;
        break;
    }
    return word;
}

}  // namespace zem::engine::playconfig
