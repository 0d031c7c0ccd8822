/*
 * Builds whole transport packets in memory, feeds them to a StreamFeeder, and checks what the
 * decoder and CPID_List then report. The checks cover the stream bitrate measured between two PCRs
 * of one reference PID, how that figure is clamped, dropped or kept when a PCR is bad, per-PID
 * continuity error counts, PID selection, number formatting and the lines drawn into a recording
 * tree. Most tests that feed packets end their list with null packets placed after the last packet
 * of interest. Some tests instead build a CPID_List directly and set its records by hand, so the
 * rendering can be checked without a stream.
 */
#include "streamlens/PidList.h"
#include "streamlens/tests/support/StreamFeeder.h"
#include "streamlens/tests/support/TestFiles.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

using namespace streamlens::test;

namespace {

// Builds a packet on the given PID that carries a PCR value in 27 MHz ticks. The counter defaults
// to 0, so a second PCR on the same PID passes cc 1 unless a repeated counter is wanted.
Bytes pcrPacket(int pid, std::uint64_t pcr, int cc = 0)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    shape.pcr = pcr;
    return makePacket(shape);
}

// Null packets pad the distance between two PCRs, and each one counts as 188 bytes of the measured
// span.
Bytes nullPacket()
{
    PacketSpec shape;
    shape.pid = kNullPid;
    return makePacket(shape);
}

// With payload false the packet becomes adaptation-only, so it carries no payload; the continuity
// cases use this to repeat a counter without it counting as an error.
Bytes payloadPacket(int pid, int cc, bool payload = true)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    shape.payload = payload;
    shape.adaptation = !payload;
    return makePacket(shape);
}

// Packets fed one block at a time (each block whole packets), so every packet is decoded.
void feedPackets(StreamFeeder& feeder, const std::vector<Bytes>& list)
{
    feeder.feed(joinPackets(list));
}

}  // namespace

TEST(PidList, BitrateFromTwoReferencePcrs)
{
    // Second PCR 100 packets after the first and one second (27 000 000 ticks) later.
    std::vector<Bytes> list{pcrPacket(0x100, 1'000'000)};
    // The first PCR, 99 nulls and the second PCR put 100 packets between the two PCRs. 100 × 188 ×
    // 8 = 150 400 bits over 27 000 000 ticks gives 150 400 bit/s, and PID 0x100 becomes the
    // reference PID.
    for (int i = 0; i < 99; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x100, 28'000'000, 1));
    list.push_back(nullPacket());  // keeps the block longer than three packets after the last PCR
    StreamFeeder feeder;
    feedPackets(feeder, list);
    EXPECT_DOUBLE_EQ(feeder.decoder().GetBitRate(), 150'400.0);
    EXPECT_EQ(feeder.decoder().FoundPCR(), 0x100);
    // Both PCRs count, over the one second between them.
    EXPECT_DOUBLE_EQ(feeder.pids().getPidInfo(0x100).GetPCRRate(), 2.0);
}

// One bitrate case: the generated test's name, the distance in packets between the two PCRs, their
// difference in ticks and the bitrate expected to be reported.
struct ClampCase {
    const char* name;
    int packetsBetween;
    std::uint64_t ticks;
    double bitrate;
};

class BitrateClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(BitrateClamp, IsKeptWithinTheDeviceRange)
{
    const ClampCase& c = GetParam();
    std::vector<Bytes> list{pcrPacket(0x100, 5000)};
    // Starting the loop at 1 adds packetsBetween − 1 nulls, so the second PCR sits packetsBetween
    // packets after the first. With 1, the two PCRs are adjacent.
    for (int i = 1; i < c.packetsBetween; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x100, 5000 + c.ticks, 1));
    for (int i = 0; i < 3; ++i)
        list.push_back(nullPacket());
    StreamFeeder feeder;
    feedPackets(feeder, list);
    EXPECT_DOUBLE_EQ(feeder.decoder().GetBitRate(), c.bitrate);
}

// oneTickOnePacket measures 1504 bits in one tick, about 4.06e10 bit/s, which is cut down to 214
// 000 000. exact measures 10 × 1504 bits over one second, 15 040 bit/s, which is inside the range
// and kept as measured.
INSTANTIATE_TEST_SUITE_P(Cases, BitrateClamp,
                         ::testing::Values(ClampCase{"oneTickOnePacket", 1, 1, 214'000'000.0},
                                           // 1 packet of 188 bytes in 81 216 000 ticks (3.008 s) is 500 bit/s
                                           ClampCase{"raisedTo1000", 1, 81'216'000, 1000.0},
                                           ClampCase{"exact", 10, 27'000'000, 15'040.0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PidList, PcrGoingBackDropsTheReference)
{
    std::vector<Bytes> list{pcrPacket(0x100, 50'000'000)};
    for (int i = 0; i < 9; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x100, 40'000'000, 1));  // lower than the first
    list.push_back(nullPacket());
    list.push_back(nullPacket());
    list.push_back(nullPacket());
    StreamFeeder feeder;
    feedPackets(feeder, list);
    // A PCR that goes back before any measurement has finished leaves no bitrate at all. This
    // differs from the next test, where a damaged PCR arrives after a good measurement and the
    // earlier figure is kept.
    EXPECT_EQ(feeder.decoder().GetBitRate(), 0.0);
    EXPECT_EQ(feeder.decoder().FoundPCR(), 0);
    // The next PCR on any PID becomes the new reference.
    feedPackets(feeder, {pcrPacket(0x200, 1234), nullPacket(), nullPacket(), nullPacket()});
    EXPECT_EQ(feeder.decoder().FoundPCR(), 0x200);
}

// A damaged PCR of the reference fails one measurement: the figure measured before it stays until
// the next reference measures again.
TEST(PidList, FailedMeasurementKeepsTheLastGoodBitrate)
{
    std::vector<Bytes> list{pcrPacket(0x100, 1'000'000)};
    for (int i = 0; i < 99; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x100, 28'000'000, 1));  // 150 400 bit/s
    for (int i = 0; i < 9; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x100, 500, 2));  // damaged: below the reference's first PCR
    list.push_back(nullPacket());
    StreamFeeder feeder;
    feeder.pids().SetKnownPID(0x100, kPidFlagPcr);  // as its PMT would: the tree shows known PIDs
    feedPackets(feeder, list);
    EXPECT_DOUBLE_EQ(feeder.decoder().GetBitRate(), 150'400.0);
    // After the damaged PCR the reference is given up (FoundPCR reads 0), but the bitrate still
    // reads the earlier 150 400. The failure is counted both by the decoder and on PID 0x100.
    EXPECT_EQ(feeder.decoder().FoundPCR(), 0);
    EXPECT_EQ(feeder.decoder().bitrateFailureCount(), 1u);
    EXPECT_EQ(feeder.pids().getPidInfo(0x100).bitrateFailureCount(), 1u);

    // The next PCR starts a new reference; its first measurement replaces the kept figure.
    std::vector<Bytes> more{pcrPacket(0x100, 30'000'000, 3)};
    for (int i = 0; i < 49; ++i)
        more.push_back(nullPacket());
    more.push_back(pcrPacket(0x100, 57'000'000, 4));  // 50 packets in one second
    for (int i = 0; i < 3; ++i)
        more.push_back(nullPacket());
    feedPackets(feeder, more);
    EXPECT_EQ(feeder.decoder().FoundPCR(), 0x100);
    // From 30 000 000 to 57 000 000 is 27 000 000 ticks, one second, and 50 × 1504 bits gives 75
    // 200 bit/s. The decoder's failure count stays at 1 because this measurement succeeded.
    EXPECT_DOUBLE_EQ(feeder.decoder().GetBitRate(), 75'200.0);
    EXPECT_EQ(feeder.decoder().bitrateFailureCount(), 1u);

    // The node is looked up by its full text, which includes the PID's scaled bitrate. The
    // expected text is therefore built with ScaleValue from the same record; its last child line
    // is the failure count.
    feeder.decoder().UpdateDisplay(0, 1);
    const TreeItem root = feeder.pidTree().topLevel().at(0);
    const TreeItem node = feeder.pidTree().find(
        root, "256 PCR (" + CPID_List::ScaleValue(feeder.pids().getPidInfo(0x100).GetBitrate(), 0) + "b/s)");
    ASSERT_NE(node, kNoTreeItem);
    EXPECT_EQ(feeder.pidTree().childTexts(node).back(), "Bitrate Failures : 1");
}

// The capture's last reference PCR is damaged; dozens of PCRs before it measured the stream.
// The figure is the average from the last reference chosen (packet 2029) to its last good PCR
// (packet 3975): 1946 packets over 13 450 170 ticks. Four PCRs of the reference are damaged.
TEST(PidList, CaptureWithADamagedLastPcrKeepsItsBitrate)
{
    StreamFeeder feeder;
    // 64 KiB is not a multiple of 188, so some packets are split across two blocks.
    feeder.feedInBlocks(readFile(std::string(STREAMLENS_TEST_DATA) + "/test-143.ts"), 64 * 1024);
    EXPECT_NEAR(feeder.decoder().GetBitRate(), 1946.0 * 188 * 8 * 27'000'000 / 13'450'170, 1e-6);
    EXPECT_EQ(feeder.decoder().bitrateFailureCount(), 4u);
    // PID 61 is the reference PID in this capture, and its record counts the same four failures as
    // the decoder.
    EXPECT_EQ(feeder.pids().getPidInfo(61).bitrateFailureCount(), 4u);
}

// One continuity case: the counter and payload flag of each packet on PID 0x300 in order, and the
// number of errors expected.
struct ContinuityCase {
    const char* name;
    std::vector<std::pair<int, bool>> counters;  // counter, payload
    std::uint32_t errors;
};

class Continuity : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P(Continuity, CountsErrors)
{
    std::vector<Bytes> list;
    for (auto [cc, payload] : GetParam().counters)
        list.push_back(payloadPacket(0x300, cc, payload));
    list.push_back(nullPacket());
    list.push_back(nullPacket());
    list.push_back(nullPacket());
    StreamFeeder feeder;
    feedPackets(feeder, list);
    EXPECT_EQ(feeder.pids().getPidInfo(0x300).GetContErrorCnt(), GetParam().errors);
}

// A repeated counter is an error only when the packet carries payload. 15 followed by 0 wraps
// without an error, a skipped value (1 then 3) is one error, and the first packet of a PID sets
// the counter without being checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Continuity,
    ::testing::Values(ContinuityCase{"repeatWithoutPayload", {{3, true}, {4, true}, {4, false}}, 0},
                      ContinuityCase{"repeatWithPayload", {{3, true}, {4, true}, {4, true}}, 1},
                      ContinuityCase{"wrap", {{14, true}, {15, true}, {0, true}, {1, true}}, 0},
                      ContinuityCase{"gap", {{1, true}, {3, true}, {4, true}}, 1},
                      ContinuityCase{"firstPacketNeverAnError", {{9, true}}, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PidList, SelectedPidsListOnlyExactOnes)
{
    CPID_List list;
    list.SetKnownPID(100, 0);
    list.SetKnownPID(200, 0);
    // Only PID 100 comes back. PID 200 was selected with another value, and 9000 lies past the
    // 13-bit PID range.
    list.SetSelectedPids(100, 1);
    list.SetSelectedPids(200, 2);
    list.SetSelectedPids(9000, 1);
    // The output array holds kPidCount entries, room for every PID.
    std::vector<int> pids(kPidCount);
    int count = 0;
    list.GetSelectedPids(0, pids.data(), count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pids[0], 100);

    RecordingList view;
    EXPECT_EQ(list.ShowPidFilterList(&view), 2);
    // Known PIDs in ascending order: the nine fixed SI PIDs and 100, 200.
    ASSERT_EQ(view.rows.size(), 11u);
    // The row is at index 8 because eight fixed PIDs (0, 1 and 16 to 21) sort below 100. The row
    // is checked, while unselected PID 0 is not.
    const auto& row100 = view.rows[8];
    EXPECT_EQ(row100.columns.at(0), "");
    EXPECT_EQ(row100.columns.at(1), "100");
    EXPECT_EQ(row100.data, 100);
    EXPECT_TRUE(row100.checked);
    EXPECT_EQ(view.rows[0].columns.at(1), "0");
    EXPECT_FALSE(view.rows[0].checked);
}

struct ScaleCase {
    double value;
    int option;
    const char* text;
};

class ScaleValue : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleValue, FormatsAsTheTreeShowsIt)
{
    EXPECT_EQ(CPID_List::ScaleValue(GetParam().value, GetParam().option), GetParam().text);
}

// Option 0 divides in steps of 1000 down to K, M or G with two decimals; 1000 itself is not
// scaled, and 5e12 stays in G as 5000.00. The last character is the unit letter or a space, so
// callers append "b/s" directly. Option 1 writes full figures with dots between thousands and a
// comma before the decimals, yet 1000 comes out as 1000,00. Zero and negatives give 0.00, and any
// other option gives an error text.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleValue,
                         ::testing::Values(ScaleCase{1'234'567, 0, "1.23 M"}, ScaleCase{500, 0, "500.00 "},
                                           ScaleCase{12'340, 0, "12.34 K"}, ScaleCase{1000, 0, "1000.00 "},
                                           ScaleCase{5e12, 0, "5000.00 G"}, ScaleCase{1'234'567.891, 1, "1.234.567,89"},
                                           ScaleCase{1'002'003, 1, "1.002.003,00"}, ScaleCase{1000, 1, "1000,00"},
                                           ScaleCase{999.5, 1, "999,50"}, ScaleCase{0, 1, "0.00"},
                                           ScaleCase{-3, 1, "0.00"}, ScaleCase{1, 2, "Invallid Option"}));

TEST(PidList, TreeShowsEveryKnownPidWithItsLines)
{
    // A PAT, a PID with a continuity error and a scrambled PID, then PCRs for a bitrate.
    int cc = 0;
    // packetizeSection advances cc through the reference. It is reset to 0 before the PMT because
    // each PID keeps its own counter.
    std::vector<Bytes> list = packetizeSection(0, patSection({{1, 0x100}}), cc);
    cc = 0;
    for (const Bytes& p : packetizeSection(0x100, pmtSection(1, 0x200, {{2, 0x200, {}}}), cc))
        list.push_back(p);
    // 0x200 is the PCR PID named in the PMT. Two PCRs 270 000 ticks (10 ms) apart give 2 / 0.01 s
    // = 200.00 pcr/s, and reusing counter 0 with payload gives the one continuity error.
    list.push_back(pcrPacket(0x200, 0, 0));
    for (int i = 0; i < 8; ++i)
        list.push_back(nullPacket());
    list.push_back(pcrPacket(0x200, 27'000 * 10, 0));  // 10 ms later; counter repeated with payload: one error
    PacketSpec scrambled;
    scrambled.pid = 17;
    scrambled.scrambling = 2;
    list.push_back(makePacket(scrambled));
    for (int i = 0; i < 3; ++i)
        list.push_back(nullPacket());

    StreamFeeder feeder;
    feedPackets(feeder, list);
    feeder.decoder().UpdateDisplay(0, 1);
    RecordingTree& tree = feeder.pidTree();
    ASSERT_EQ(tree.topLevel().size(), 1u);
    const TreeItem root = tree.topLevel()[0];
    EXPECT_EQ(tree.item(root).text, "Pid list");
    EXPECT_TRUE(tree.item(root).expanded);

    const TreeItem pcrNode = tree.children(root).at(9);  // after PIDs 0, 1, 16..21 and 0x100
    const double bitrate = feeder.decoder().GetBitRate();
    ASSERT_GT(bitrate, 0);
    const double pidRate = feeder.pids().getPidInfo(0x200).GetBitrate();
    // 512 is 0x200, which is shown as a PCR PID.
    EXPECT_EQ(tree.item(pcrNode).text, "512 PCR (" + CPID_List::ScaleValue(pidRate, 0) + "b/s)");
    EXPECT_EQ(tree.childTexts(pcrNode),
              (std::vector<std::string>{"Bitrate : " + CPID_List::ScaleValue(pidRate, 1) + " b/s", "PCR : 200.00 pcr/s",
                                        "Not scrambled", "Continuity Error : 1"}));
    const TreeItem patNode = tree.children(root).at(0);
    EXPECT_EQ(tree.childTexts(patNode).at(1), "no pcr");
    const TreeItem sdtNode = tree.find(root, "17 SDT (" + CPID_List::ScaleValue(feeder.pids().getPidInfo(17).GetBitrate(), 0) + "b/s)");
    ASSERT_NE(sdtNode, kNoTreeItem);
    EXPECT_EQ(tree.childTexts(sdtNode).at(2), "Scrambled");
    const TreeItem tdtNode = tree.find(root, "20  (0.00 b/s)");  // known, never seen: no text yet
    ASSERT_NE(tdtNode, kNoTreeItem);
    // A zero bitrate shows the "invallid bitrate" line, and a zero PCR rate shows "no pcr".
    EXPECT_EQ(tree.childTexts(tdtNode), (std::vector<std::string>{"invallid bitrate", "no pcr", "Not scrambled"}));

    // A second update replaces texts in place.
    const std::size_t items = tree.size();
    feeder.decoder().UpdateDisplay(0, 1);
    // The item count is unchanged, so the second update created no items.
    EXPECT_EQ(tree.size(), items);
}

TEST(PidList, ErrorCountsSurviveALoopButNotAListReset)
{
    StreamFeeder feeder;
    feedPackets(feeder, {payloadPacket(0x300, 1), payloadPacket(0x300, 5), nullPacket(), nullPacket(), nullPacket()});
    // Counters 1 then 5 skip three values but count as one error. SetLoop keeps that count.
    // ResetListData clears it and deletes the tree, leaving only the rebuilt root.
    feeder.decoder().SetLoop();
    EXPECT_EQ(feeder.pids().getPidInfo(0x300).GetContErrorCnt(), 1u);
    feeder.decoder().ResetListData(0, 1);
    EXPECT_EQ(feeder.pids().getPidInfo(0x300).GetContErrorCnt(), 0u);
    EXPECT_GE(feeder.pidTree().deleteAllCount, 1);
    EXPECT_EQ(feeder.pidTree().childTexts(kNoTreeItem), std::vector<std::string>{"Pid list"});
}

// One rendering case: the PID, its descriptor kind, the bitrate and PCR rate set on its record,
// and the exact lines expected.
struct NodeCase {
    int pid;
    StreamDescriptorKind kind;
    double bitrate;
    double pcrRate;
    std::vector<std::string> lines;  // node text first, then its children
};

class PidTreeLines : public ::testing::TestWithParam<NodeCase> {};

TEST_P(PidTreeLines, AreRenderedExactly)
{
    const NodeCase& c = GetParam();
    CPID_List list;
    RecordingTree tree;
    list.SetPidTree(&tree);
    list.SetKnownPID(c.pid, 0);
    CPidInfo& info = list.getPidInfo(c.pid);
    // The kind supplies the word after the PID: SDT, PCR or Program in these cases.
    info.setStreamDescriptorKind(c.kind);
    info.SetBitrate(c.bitrate);
    info.SetPCRRate(c.pcrRate);
    list.UpdateTreeCtrl(&tree);
    const TreeItem root = tree.topLevel().at(0);
    TreeItem node = kNoTreeItem;
    // Matching the PID followed by a space is a starts-with test (rfind at position 0), and the
    // space keeps PID 17 from matching a node such as 170.
    for (TreeItem child : tree.children(root))
        if (tree.item(child).text.rfind(std::to_string(c.pid) + " ", 0) == 0)
            node = child;
    ASSERT_NE(node, kNoTreeItem);
    std::vector<std::string> lines{tree.item(node).text};
    for (const std::string& text : tree.childTexts(node))
        lines.push_back(text);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PidTreeLines,
    ::testing::Values(
        NodeCase{17, StreamDescriptorKind::Sdt, 12'340.0, 0.0,
                 {"17 SDT (12.34 Kb/s)", "Bitrate : 12.340,00 b/s", "no pcr", "Not scrambled"}},
        NodeCase{256, StreamDescriptorKind::Pcr, 1'234'567.891, 25.0,
                 {"256 PCR (1.23 Mb/s)", "Bitrate : 1.234.567,89 b/s", "PCR : 25.00 pcr/s", "Not scrambled"}},
        NodeCase{300, StreamDescriptorKind::Program, 0.0, 0.0,
                 {"300 Program (0.00 b/s)", "invallid bitrate", "no pcr", "Not scrambled"}}));

TEST(PidList, ClearAllForgetsEveryKnownPid)
{
    CPID_List list;
    list.SetKnownPID(0x100, 2);
    list.SetPMT(0x200, 1);
    RecordingTree tree;
    list.SetPidTree(&tree);
    // ClearAll forgets even the fixed SI PIDs. Afterwards the filter list has no rows and the root
    // has no children, and a PID made known later is the only child, so the fixed PIDs are not
    // restored.
    list.ClearAll();
    EXPECT_EQ(list.IsKnownPID(0x100), 0);
    EXPECT_EQ(list.IsPMT(0x200), 0);
    EXPECT_EQ(list.GetStreamType(0x100), 0);
    RecordingList view;
    EXPECT_EQ(list.ShowPidFilterList(&view), 0);
    EXPECT_TRUE(view.rows.empty());
    list.UpdateTreeCtrl(&tree);
    EXPECT_TRUE(tree.childTexts(tree.topLevel().at(0)).empty());
    // Known again afterwards.
    list.SetKnownPID(17, 0);
    list.UpdateTreeCtrl(&tree);
    EXPECT_EQ(tree.children(tree.topLevel().at(0)).size(), 1u);
}
