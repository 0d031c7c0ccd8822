// Feeds arbitrary bytes to the section, descriptor and PES header parsers: directly to
// decodeDescriptorLoop and searchMpegHeader, and as sections on the PAT, SDT, TDT/TOT and a PMT PID
// (and as a PES packet on an elementary stream) through CDecodeStream, restamping on, so that the
// table decoders and the in-place rewrites of TDT, TOT and PTS/DTS run on them.
//
// Input layout: byte 0 options, byte 1 pointer_field value, byte 2 adaptation_field_length, then
// the section (or descriptor loop, or PES payload) bytes.
//   option bit 0  section_length set to cover the bytes given
//   option bit 1  a correct CRC-32 appended, so that CRC-protected tables get decoded
//   option bit 2  pointer_field from byte 1 (else 0), with that many stuffing bytes before the section
//   option bit 3  adaptation field of the length in byte 2 in each section's first packet
//   option bits 4..7  which of PIDs 0, 17, 20 and the PMT PID carry the section (none set: all)

#include "streamlens/Crc32.h"
#include "streamlens/DecodeStream.h"
#include "streamlens/Decoders/Descriptor.h"
#include "streamlens/Decoders/mpeg_header_pes.h"
#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using streamlens::test::Bytes;

namespace {

constexpr std::size_t kHeader = 3;
constexpr int kPmtPid = 0x100;
constexpr int kVideoPid = 0x101;

// The bytes in a heap block of their exact size.
struct ExactCopy {
    ExactCopy(const std::uint8_t* data, std::size_t n) : size(n), bytes(new std::uint8_t[std::max<std::size_t>(n, 1)])
    {
        if (n)
            std::memcpy(bytes.get(), data, n);
    }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> bytes;
};

void fuzzDescriptorLoop(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t extra : {std::size_t{0}, std::size_t{7}}) {
        ExactCopy copy(data, size);
        streamlens::ByteReader reader(copy.bytes.get(), size);
        DescriptorList list = decodeDescriptorLoop(reader, size + extra);  // a loop longer than the bytes is cut
        unsigned sum = 0;
        for (const Descriptor* d = list.get(); d; d = d->next)
            sum += d->descriptor_tag + d->descriptor_length;
        volatile unsigned sink = sum;
        (void)sink;
    }
}

void checkField(const std::uint8_t* field, const ExactCopy& copy)
{
    if (field && (field < copy.bytes.get() || field + 5 > copy.bytes.get() + copy.size))
        __builtin_trap();  // the restamp would write there
}

void fuzzPesHeader(const std::uint8_t* data, std::size_t size)
{
    ExactCopy copy(data, size);
    streamlens::ByteReader reader(copy.bytes.get(), size);
    mpeg_pes_header header;
    if (!searchMpegHeader(reader, header))
        return;
    for (const mpeg_pes_header* h = &header; h; h = h->following.get()) {
        if (!h->extension)
            continue;
        if (h->extension->pts) {
            checkField(h->extension->pts->field, copy);
            writePesTimestamp(h->extension->pts->field, h->extension->pts->value + 90'000);
        }
        if (h->extension->dts) {
            checkField(h->extension->dts->field, copy);
            writePesTimestamp(h->extension->dts->field, h->extension->dts->value + 90'000);
        }
    }
}

// Packets of one section: pointer field and optional stuffing before it, an optional adaptation
// field (of any length the input gives, 0..255) in the first packet, 0xFF after the end.
void appendSection(Bytes& out, int pid, const Bytes& section, int pointer, int adaptationLength, int& cc)
{
    Bytes payload(static_cast<std::size_t>(pointer) + 1, 0xFF);
    payload[0] = static_cast<std::uint8_t>(pointer);
    payload.insert(payload.end(), section.begin(), section.end());
    std::size_t pos = 0;
    bool first = true;
    do {
        std::uint8_t packet[188];
        std::memset(packet, 0xFF, sizeof packet);
        packet[0] = 0x47;
        packet[1] = static_cast<std::uint8_t>((first ? 0x40 : 0) | (pid >> 8));
        packet[2] = static_cast<std::uint8_t>(pid);
        std::size_t at = 4;
        const bool adaptation = first && adaptationLength >= 0;
        packet[3] = static_cast<std::uint8_t>((adaptation ? 0x30 : 0x10) | (cc & 0x0F));
        if (adaptation) {
            packet[4] = static_cast<std::uint8_t>(adaptationLength);
            at = std::min<std::size_t>(5 + static_cast<std::size_t>(adaptationLength), 188);
            if (adaptationLength > 0)
                packet[5] = 0x00;  // no flags; the rest is stuffing
        }
        const std::size_t take = std::min(payload.size() - pos, 188 - at);
        std::memcpy(packet + at, payload.data() + pos, take);
        pos += take;
        out.insert(out.end(), packet, packet + 188);
        cc = (cc + 1) & 0x0F;
        first = false;
        if (take == 0)
            break;  // an adaptation field that fills the packet leaves no room for the section
    } while (pos < payload.size());
}

void fuzzThroughDecoder(const std::uint8_t* options, const std::uint8_t* data, std::size_t size)
{
    using namespace streamlens::test;
    Bytes section(data, data + size);
    if ((options[0] & 0x01) && section.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(section.size() - 3 + ((options[0] & 0x02) ? 4 : 0), 0xFFF);
        section[1] = static_cast<std::uint8_t>((section[1] & 0xF0) | (length >> 8));
        section[2] = static_cast<std::uint8_t>(length);
    }
    if (options[0] & 0x02) {
        const std::uint32_t crc = crc32Mpeg2(section.data(), section.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            section.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    const int pointer = (options[0] & 0x04) ? options[1] : 0;
    const int adaptationLength = (options[0] & 0x08) ? options[2] : -1;
    const int pidMask = (options[0] >> 4) ? (options[0] >> 4) : 0x0F;

    // A program whose PMT PID and video PID are known, so sections and PES headers reach their
    // decoders; then the input on the chosen PIDs.
    Bytes stream;
    int patCc = 0, pmtCc = 0, videoCc = 0, otherCc[4] = {};
    appendSection(stream, 0, patSection({{1, kPmtPid}}), 0, -1, patCc);
    appendSection(stream, kPmtPid, pmtSection(1, kVideoPid, {{2, kVideoPid, {}}}), 0, -1, pmtCc);
    const int pids[4] = {0, 17, 20, kPmtPid};
    for (int i = 0; i < 4; ++i)
        if (pidMask & (1 << i))
            appendSection(stream, pids[i], section, pointer, adaptationLength,
                          pids[i] == 0 ? patCc : pids[i] == kPmtPid ? pmtCc : otherCc[i]);
    PacketSpec pes;
    pes.pid = kVideoPid;
    pes.unitStart = true;
    pes.cc = videoCc;
    pes.data.assign(data, data + std::min<std::size_t>(size, 184));
    const Bytes pesPacket = makePacket(pes);
    stream.insert(stream.end(), pesPacket.begin(), pesPacket.end());
    PacketSpec null;
    null.pid = 8191;
    for (int i = 0; i < 3; ++i) {
        const Bytes packet = makePacket(null);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }

    RecordingTree pidTree, programTree;
    CDecodeStream decoder;
    decoder.SetPidTree(&pidTree);
    decoder.SetProgTree(&programTree);
    decoder.SetRestampBitrate(20'000'000);
    decoder.EnablePCRRestamp(1);
    decoder.EnablePTSDTSRestamp(1);
    decoder.EnableTOTTDTRestamp(1);
    decoder.EnableContRestamp(1);
    decoder.SetTimeMode(1);
    decoder.ResetPCRRestamp();
    decoder.ResetPTSDTSRestamp(0);
    // Twice, as a looping play would: the second pass meets the state the first one left.
    for (int pass = 0; pass < 2; ++pass) {
        constexpr long kReserve = 208;
        const std::size_t total = kReserve + stream.size();
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[total]);
        std::memcpy(buffer.get() + kReserve, stream.data(), stream.size());
        std::uint8_t* block = buffer.get() + kReserve;
        long length = static_cast<long>(stream.size());
        decoder.ResetStreamData();
        decoder.InsertStreamData(block, length, kReserve);
        if (length < 0 || block < buffer.get() || block + length > buffer.get() + total)
            __builtin_trap();
        if (pass == 1)
            decoder.UpdateDisplay(1, 1);  // once, after both passes: the display code is the same each time
        decoder.SetLoop();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < kHeader)
        return 0;
    const std::uint8_t* data = input + kHeader;
    const std::size_t length = size - kHeader;
    fuzzDescriptorLoop(data, length);
    fuzzPesHeader(data, length);
    fuzzThroughDecoder(input, data, length);
    return 0;
}
