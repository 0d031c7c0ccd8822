/*
 * Feeds hand-built transport packets through StreamFeeder and checks what the packet decoder makes
 * of the tables. Programs and PMT PIDs come from the PAT; stream types, the PCR PID and the
 * language come from the PMT; service names from the SDT; and the stream time from the TDT.
 * Sections are split into packets and followed by null-PID filler so that each block is long
 * enough to lock. Further cases check that sections spanning packets wait for the rest, and that
 * pointer fields and several sections in one packet are handled. Bad CRCs, oversized lengths and
 * adaptation fields, and transport errors must be bounded, and replacing the PID tree must not
 * leave the program list reading the destroyed list.
 */
#include "streamlens/Crc32.h"
#include "streamlens/DvbTime.h"
#include "streamlens/tests/support/StreamFeeder.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace streamlens::test;

namespace {

// Makes a packet on the null PID, used as padding; the decoder names that PID Stuffing.
Bytes filler()
{
    PacketSpec shape;
    shape.pid = kNullPid;
    return makePacket(shape);
}

// The packets of one section on pid, followed by fill so the block is long enough to lock.
Bytes sectionPackets(int pid, const Bytes& section, int cc = 0)
{
    std::vector<Bytes> list = packetizeSection(pid, section, cc);
    for (int i = 0; i < 3; ++i)
        list.push_back(filler());
    return joinPackets(list);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Returns the display text for a PID, read from its entry in the PID list.
std::string descriptorText(StreamFeeder& feeder, int pid) { return feeder.pids().getPidInfo(pid).GetStreamDescriptor(); }

// A packet that carries the section right after its pointer field, whatever else it holds.
Bytes singlePacket(int pid, const Bytes& payload, int cc = 0)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    shape.unitStart = true;
    shape.data = payload;
    return makePacket(shape);
}

}  // namespace

TEST(PacketDecoding, PatMakesProgramsAndPmtPids)
{
    StreamFeeder feeder;
    // Program number 0 gives PID 16 as the network PID rather than a program. So only programs 1
    // and 2 are listed, and only 0x100 and 0x200 become PMT PIDs.
    feeder.feed(sectionPackets(0, patSection({{0, 16}, {1, 0x100}, {2, 0x200}})));
    const auto programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].programNumber, 1);
    EXPECT_EQ(programs[1].programNumber, 2);
    CPID_List& pids = feeder.pids();
    EXPECT_TRUE(pids.IsPMT(0x100));
    EXPECT_TRUE(pids.IsSI(0x100));
    EXPECT_EQ(pids.getProgramNumber(0x100), 1);
    EXPECT_EQ(pids.getProgramNumber(0x200), 2);
    EXPECT_EQ(descriptorText(feeder, 0), "PAT");
    // The network PID keeps its own name once a packet of it passes.
    feeder.feed(sectionPackets(16, makeLongSection(0x40, 1, {0xF0, 0x00}), 0));
    EXPECT_EQ(descriptorText(feeder, 16), "NIT");
}

TEST(PacketDecoding, PmtMarksPcrAndStreams)
{
    StreamFeeder feeder;
    feeder.feed(concat({sectionPackets(0, patSection({{1, 0x100}})),
                        sectionPackets(0x100, pmtSection(1, 0x101, {{2, 0x101, languageDescriptor("deu")}, {4, 0x102, {}}}))}));
    // Each stream PID gets one packet, padded to lock, before its name is checked, as the NIT PID
    // above needed.
    PacketSpec es;
    es.pid = 0x101;
    feeder.feed(joinPackets({makePacket(es), filler(), filler(), filler()}));
    es.pid = 0x102;
    feeder.feed(joinPackets({makePacket(es), filler(), filler(), filler()}));

    CPID_List& pids = feeder.pids();
    EXPECT_TRUE(pids.IsKnownPID(0x101));
    // 0x101 is both the PCR PID and a stream, and its name is PCR rather than Program.
    EXPECT_TRUE(pids.IsPCR(0x101));
    EXPECT_EQ(pids.GetStreamType(0x101), 2);
    EXPECT_EQ(descriptorText(feeder, 0x101), "PCR");
    EXPECT_EQ(pids.GetStreamType(0x102), 4);
    EXPECT_EQ(descriptorText(feeder, 0x102), "Program");
    EXPECT_EQ(descriptorText(feeder, 0x100), "PMT");
    EXPECT_EQ(pids.getPidInfo(0x101).GetStreamIso639Language(), "deu");
    const auto programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].pmtPid, 0x100);
    // Stream PIDs appear in the order the PMT lists them.
    EXPECT_EQ(programs[0].streamPids, (std::vector<int>{0x101, 0x102}));
}

TEST(PacketDecoding, UnknownPidIsNamedSo)
{
    StreamFeeder feeder;
    PacketSpec shape;
    shape.pid = 0x555;
    feeder.feed(joinPackets({makePacket(shape), filler(), filler(), filler()}));
    // 0x555 is in no table; the null PID was seen through the filler packets.
    EXPECT_EQ(descriptorText(feeder, 0x555), "Unknown PID");
    EXPECT_EQ(descriptorText(feeder, kNullPid), "Stuffing");
}

struct PrivateStreamCase {
    const char* name;
    Bytes descriptors;
    PID_Type type;
};

class PrivateStream : public ::testing::TestWithParam<PrivateStreamCase> {};

TEST_P(PrivateStream, FirstDescriptorClassifies)
{
    StreamFeeder feeder;
    feeder.feed(concat({sectionPackets(0, patSection({{1, 0x100}})),
                        sectionPackets(0x100, pmtSection(1, 0x101, {{6, 0x105, GetParam().descriptors}}))}));
    // 0x105 has stream type 6, and only the first descriptor of its ES loop decides its class.
    EXPECT_EQ(feeder.pids().IsPIDAC3Teletext(0x105), GetParam().type);
}

// The teletext descriptor that classifies teletextFirst gives nothing in teletextSecond, where
// another descriptor comes before it. An empty loop gives nothing either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateStream,
    ::testing::Values(PrivateStreamCase{"teletextFirst", {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00}, PID_TYPE_TELETEXT},
                      PrivateStreamCase{"ac3First", {0x6A, 0x01, 0x00}, PID_TYPE_AC3},
                      PrivateStreamCase{"teletextSecond", {0x52, 0x01, 0x07, 0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00},
                                        PID_TYPE_NONE},
                      PrivateStreamCase{"none", {}, PID_TYPE_NONE}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PacketDecoding, SdtNamesProgramsButBatOnTheSamePidDoesNot)
{
    StreamFeeder feeder;
    feeder.feed(concat({sectionPackets(0, patSection({{1, 0x100}})),
                        sectionPackets(17, sdtSection({{1, "ABC", "News 24", 1}}, 1, 1, 0x4A))}));
    // The first section is given table id 0x4A, a BAT, so no service is attached to program 1 yet.
    auto programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    EXPECT_EQ(programs.at(0).hasService, 0);

    // Counter 1 follows the counter 0 used for the previous section on PID 17.
    feeder.feed(sectionPackets(17, sdtSection({{1, "ABC", "News 24", 1}}), 1));
    programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    EXPECT_EQ(programs.at(0).hasService, 1);
    EXPECT_EQ(programs.at(0).serviceName, "News 24");
    EXPECT_EQ(programs.at(0).providerName, "ABC");
    EXPECT_EQ(programs.at(0).serviceType, 1);
}

TEST(PacketDecoding, SectionOf180BytesDecodesAtOnceAndOf181IsAssembled)
{
    // A PAT whose section_length is 180 (fits one packet) and one of 181 (needs two).
    auto patOfLength = [](int sectionLength) {
        // 5 header bytes + 4n entries + 4 CRC: pad with a private descriptor-free trick is not possible in
        // a PAT, so use the entries and a few spare bytes the loop ignores.
        const int entries = (sectionLength - 9) / 4;
        // For 180, (180 − 9) / 4 = 42 entries leave 3 spare bytes. For 181, (181 − 9) / 4 = 43
        // entries leave none. Program numbers start at 1, so every entry counts as a program.
        std::vector<PatEntry> list;
        for (int i = 0; i < entries; ++i)
            list.push_back({i + 1, 0x1000 + i});
        Bytes s = patSection(list);
        // Grow section_length to the wanted value with trailing bytes before the CRC.
        s.resize(s.size() - 4);
        // The bytes before the CRC are the 3 header bytes plus section_length, minus the 4 CRC
        // bytes; for 180 that is 179.
        while (static_cast<int>(s.size()) < sectionLength + 3 - 4)
            s.push_back(0xFF);
        // section_length is 12 bits: its high nibble goes into byte 1 beside the flag bits and its
        // low byte into byte 2. The CRC is then computed over the changed bytes.
        s[1] = static_cast<std::uint8_t>((s[1] & 0xF0) | ((sectionLength >> 8) & 0x0F));
        s[2] = static_cast<std::uint8_t>(sectionLength);
        const std::uint32_t crc = crc32Mpeg2(s.data(), s.size());
        for (int shift : {24, 16, 8, 0})
            s.push_back(static_cast<std::uint8_t>(crc >> shift));
        return s;
    };
    for (int length : {180, 181}) {
        const Bytes section = patOfLength(length);
        int cc = 0;
        const auto packets = packetizeSection(0, section, cc);
        // 180 section bytes plus 3 header bytes and the pointer field fill the 184-byte payload
        // exactly. 181 spills one byte into a second packet.
        ASSERT_EQ(packets.size(), length == 180 ? 1u : 2u);
        StreamFeeder feeder;
        feeder.feed(joinPackets({packets[0], filler(), filler(), filler()}));
        const auto* programs = feeder.decoder().GetPacketDecoder().getProgramList();
        // The 181-byte section, seen only in part, must add no programs.
        EXPECT_EQ(programs->getSnapshot().size(), length == 180 ? 42u : 0u) << length;
        if (length == 181) {
            feeder.feed(joinPackets({packets[1], filler(), filler(), filler()}));
            EXPECT_EQ(programs->getSnapshot().size(), 43u);
        }
        // Neither section is CRC-checked before it is complete.
        EXPECT_EQ(feeder.pids().getPidInfo(0).GetCRCErrorCnt(), 0u);
    }
}

TEST(PacketDecoding, LongSectionAcrossManyPacketsIsAssembled)
{
    std::vector<SdtService> services;
    for (int i = 1; i <= 40; ++i)
        services.push_back({i, "Provider " + std::to_string(i), "Service " + std::to_string(i), 1});
    std::vector<PatEntry> programs;
    for (int i = 1; i <= 40; ++i)
        programs.push_back({i, 0x100 + i});
    StreamFeeder feeder;
    feeder.feed(concat({sectionPackets(0, patSection(programs)), sectionPackets(17, sdtSection(services))}));
    const auto snapshot = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    // The SDT's 40 services span many packets, and the last program takes the last service's name.
    ASSERT_EQ(snapshot.size(), 40u);
    EXPECT_EQ(snapshot[39].serviceName, "Service 40");
    EXPECT_EQ(feeder.pids().getPidInfo(17).GetCRCErrorCnt(), 0u);
}

TEST(PacketDecoding, CorruptedPatCountsACrcErrorAndAddsNothing)
{
    Bytes pat = patSection({{1, 0x100}});
    // Byte 9 is the low byte of the first program number; flipping one bit of it breaks the CRC.
    pat[9] ^= 0x01;
    StreamFeeder feeder;
    feeder.feed(sectionPackets(0, pat));
    EXPECT_EQ(feeder.pids().getPidInfo(0).GetCRCErrorCnt(), 1u);
    EXPECT_TRUE(feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot().empty());
}

TEST(PacketDecoding, TdtSetsTheInfoTextAndTheStreamTime)
{
    // 12:34:56 on MJD 54632 (2008-06-15).
    const Bytes tdt{0x70, 0x70, 0x05, 0xD5, 0x68, 0x12, 0x34, 0x56};
    StreamFeeder feeder;
    feeder.feed(joinPackets({singlePacket(20, concat({Bytes{0}, tdt})), filler(), filler(), filler()}));
    EXPECT_EQ(feeder.pids().getPidInfo(20).GetInfoString(), "Sun Jun 15 12:34:56 2008\n");
    // MJD 54632 is 14 045 days after MJD 40587, the Unix epoch. So the time is 14 045 × 86 400 +
    // 45 296 (for 12:34:56) = 1 213 533 296.
    EXPECT_EQ(feeder.decoder().GetTotTdtTime(), 1'213'533'296);
}

TEST(PacketDecoding, MalformedTimeLeavesTheInfoTextAlone)
{
    // The hour byte 0x1A has a nibble that is not a decimal digit. The second TDT gives
    // section_length 6 instead of 5.
    const Bytes badBcd{0x70, 0x70, 0x05, 0xD5, 0x68, 0x1A, 0x34, 0x56};
    const Bytes wrongLength{0x70, 0x70, 0x06, 0xD5, 0x68, 0x12, 0x34, 0x56, 0x00};
    for (const Bytes& tdt : {badBcd, wrongLength}) {
        StreamFeeder feeder;
        // Restamping is on, yet a rejected time must leave the packet's bytes unchanged in the
        // output.
        feeder.decoder().EnableTOTTDTRestamp(1);
        const Bytes packet = singlePacket(20, concat({Bytes{0}, tdt}));
        feeder.feed(joinPackets({packet, filler(), filler(), filler()}));
        EXPECT_EQ(feeder.pids().getPidInfo(20).GetInfoString(), "");
        EXPECT_EQ(feeder.decoder().GetTotTdtTime(), 0);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), feeder.output().begin()));
    }
}

TEST(PacketDecoding, NitOnTheNetworkPidOfProgramZeroIsNotTakenForAPmt)
{
    // Program 0 points at PID 0x20, which then carries a NIT: no streams may come of it.
    Bytes nit = makeLongSection(0x40, 1, {0xF0, 0x00, 0xF0, 0x06, 0x00, 0x01, 0x00, 0x01, 0xF0, 0x00});
    StreamFeeder feeder;
    // Program 0 makes 0x20 the network PID, so the NIT on it is not parsed as a PMT. Program 1's
    // PMT is never sent, so its stream list stays empty.
    feeder.feed(concat({sectionPackets(0, patSection({{0, 0x20}, {1, 0x100}})), sectionPackets(0x20, nit)}));
    const auto programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_TRUE(programs[0].streamPids.empty());
    EXPECT_EQ(feeder.pids().getPidInfo(0x20).GetCRCErrorCnt(), 0u);
}

TEST(PacketDecoding, PointerFieldAndSeveralSectionsInOnePacket)
{
    // Pointer field 3 (three bytes ending a previous section), then a PAT and a second PAT-like
    // section (another table) in the same payload.
    const Bytes pat = patSection({{7, 0x700}});
    // A second section, with table id 0 and program 8, is decoded from the same payload after the
    // PAT.
    const Bytes other = makeLongSection(0x00, 2, {0x00, 0x08, 0xE8, 0x00});
    PacketSpec shape;
    shape.pid = 0;
    shape.unitStart = true;
    shape.data = concat({Bytes{3, 0xAA, 0xBB, 0xCC}, pat, other});
    StreamFeeder feeder;
    feeder.feed(joinPackets({makePacket(shape), filler(), filler(), filler()}));
    const auto programs = feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].programNumber, 7);
    EXPECT_EQ(programs[1].programNumber, 8);
    EXPECT_EQ(feeder.pids().getPidInfo(0).GetCRCErrorCnt(), 0u);
}

TEST(PacketDecoding, SectionBehindAnAdaptationFieldIsAssembledNotReadPastThePacket)
{
    // A 150-byte PMT section behind a 60-byte adaptation field does not fit the packet: the decoder
    // must wait for the next packet instead of reading (and CRC-checking) past this one.
    const Bytes pmt = pmtSection(1, 0x101, {{2, 0x101, Bytes(120, 0x00)}});
    ASSERT_GT(pmt.size(), 120u);
    PacketSpec first;
    first.pid = 0x100;
    first.unitStart = true;
    first.adaptation = true;
    first.stuffToEnd = true;
    // A 60-byte adaptation field leaves 124 payload bytes: the pointer field plus the first 123
    // section bytes. The second packet, with counter 1, carries the rest.
    const std::size_t room = 184 - 60;
    first.data = concat({Bytes{0}, Bytes(pmt.begin(), pmt.begin() + static_cast<long>(room - 1))});
    PacketSpec second;
    second.pid = 0x100;
    second.cc = 1;
    second.data = Bytes(pmt.begin() + static_cast<long>(room - 1), pmt.end());

    StreamFeeder feeder;
    feeder.feed(sectionPackets(0, patSection({{1, 0x100}})));
    // The first packet alone, in an exactly sized block: nothing is decoded from it yet.
    feeder.feed(joinPackets({makePacket(first), filler(), filler(), filler()}));
    EXPECT_EQ(feeder.pids().getPidInfo(0x100).GetCRCErrorCnt(), 0u);
    // The PMT's stream 0x101 stays unknown until the section is complete.
    EXPECT_FALSE(feeder.pids().IsKnownPID(0x101));
    feeder.feed(joinPackets({makePacket(second), filler(), filler(), filler()}));
    EXPECT_TRUE(feeder.pids().IsKnownPID(0x101));
    EXPECT_EQ(feeder.pids().getPidInfo(0x100).GetCRCErrorCnt(), 0u);
}

TEST(PacketDecoding, OversizedAdaptationFieldMeansNoPayloadButThePacketStillCounts)
{
    Bytes packet = singlePacket(0, concat({Bytes{0}, patSection({{1, 0x100}})}));
    // 0x30 sets both the adaptation field and payload bits. A length of 200 is more than the 183
    // bytes after the length byte, so no payload is read.
    packet[3] = 0x30;   // adaptation field and payload
    packet[4] = 200;    // longer than the packet
    StreamFeeder feeder;
    feeder.feed(joinPackets({packet, filler(), filler(), filler()}));
    EXPECT_EQ(feeder.pids().getPidInfo(0).GetPacketCount(), 1u);
    EXPECT_TRUE(feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot().empty());
}

TEST(PacketDecoding, TransportErrorPacketIsCountedButNotLookedInto)
{
    Bytes packet = singlePacket(0, concat({Bytes{0}, patSection({{1, 0x100}})}));
    // Sets the transport error indicator: the PID is still counted and named, but its PAT is not
    // parsed.
    packet[1] |= 0x80;
    StreamFeeder feeder;
    feeder.feed(joinPackets({packet, filler(), filler(), filler()}));
    EXPECT_EQ(feeder.pids().getPidInfo(0).GetErrorFlagCnt(), 1u);
    EXPECT_EQ(descriptorText(feeder, 0), "PAT");
    EXPECT_TRUE(feeder.decoder().GetPacketDecoder().getProgramList()->getSnapshot().empty());
}

TEST(PacketDecoding, PmtWithInnerLengthsPastTheSectionIsBounded)
{
    // program_info_length and ES_info_length larger than the section, CRC made good.
    Bytes pmt = pmtSection(1, 0x101, {{2, 0x101, {}}, {4, 0x102, {}}});
    pmt.resize(pmt.size() - 4);
    pmt[10] = 0xFF;  // program_info_length 0xFFF... first case
    auto withCrc = [](Bytes s) {
        const std::uint32_t crc = crc32Mpeg2(s.data(), s.size());
        for (int shift : {24, 16, 8, 0})
            s.push_back(static_cast<std::uint8_t>(crc >> shift));
        return s;
    };
    Bytes esTooLong = pmtSection(1, 0x101, {{2, 0x101, {}}, {4, 0x102, {}}});
    esTooLong.resize(esTooLong.size() - 4);
    // With program_info_length 0, the stream loop starts at byte 12, so bytes 15 and 16 hold the
    // first ES_info_length.
    esTooLong[12 + 3] = 0x0F;  // ES_info_length of the first stream: 0xF00
    // Both sections get a fresh CRC so they pass the check. Only the length bounds then keep the
    // parser inside the section, and it never reaches stream 0x102.
    for (const Bytes& section : {withCrc(pmt), withCrc(esTooLong)}) {
        StreamFeeder feeder;
        feeder.feed(concat({sectionPackets(0, patSection({{1, 0x100}})), sectionPackets(0x100, section)}));
        EXPECT_FALSE(feeder.pids().IsKnownPID(0x102));
        EXPECT_EQ(feeder.pids().getPidInfo(0x100).GetCRCErrorCnt(), 0u);
    }
}

namespace {

// A PID tree that hands control to the display at the moment the decoder puts a new list's root
// item into it: the display renders the program tree then, as its timer may at any time.
class DisplayDuringInsert : public RecordingTree {
public:
    // Calls onRoot right after the item named Pid list is inserted, which happens in the middle of
    // SetPidTree building the new list.
    TreeItem insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data) override
    {
        const TreeItem item = RecordingTree::insertItem(parent, text, image, data);
        if (text == "Pid list" && onRoot)
            onRoot();
        return item;
    }
    std::function<void()> onRoot;
};

}  // namespace

// The program list must not read a destroyed PID list while SetPidTree replaces it (the sanitizer
// build reports the read).
TEST(PacketDecoding, SetPidTreeLetsTheProgramListGoBeforeTheOldListIsDestroyed)
{
    // Program 1 with stream 0x101 is added straight into the program list, bypassing packets.
    CDecodePacket packets;
    DisplayDuringInsert pidTree;
    RecordingTree programTree;
    packets.SetPidTree(&pidTree);
    packets.SetProgTree(&programTree);
    CPID_List* const first = packets.getPidList();
    packets.getProgramList()->addProgram(1);
    packets.getProgramList()->addStream(1, 0x101, 2);
    // Stream id 0xE0 is set only in the first PID list.
    first->getPidInfo(0x101).SetStreamId(0xE0);

    int renderings = 0;
    // The callback is set only now, so the first SetPidTree rendered nothing. During the second
    // call, UpdateDisplay runs while the lists are being swapped.
    pidTree.onRoot = [&] {
        packets.UpdateDisplay(1, 0);
        ++renderings;
    };
    packets.SetPidTree(&pidTree);
    // Exactly one rendering shows that the callback ran inside the replacement.
    ASSERT_EQ(renderings, 1);
    ASSERT_NE(packets.getPidList(), nullptr);

    // Afterwards the program list reads the new list.
    pidTree.onRoot = nullptr;
    packets.UpdateDisplay(1, 0);
    const TreeItem program = programTree.children(programTree.topLevel().at(0)).at(0);
    const TreeItem stream = programTree.children(program).at(0);
    // The 0xE0 lived in the first list. Reading 0 shows that the program list now reads the new
    // list.
    EXPECT_EQ(programTree.childTexts(stream).back(), "StreamId: 0");
}
