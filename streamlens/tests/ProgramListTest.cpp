/*
 * Tests CProgram_List, which collects programs, their PMT PIDs, SDT service texts and elementary
 * streams through addProgram, setPmtPid, setService and addStream, and draws them under one root
 * of a tree on UpdateDisplay. Stream lines read bitrate, language, stream type and stream id from
 * the CPID_List given to the list, so tests set those records through info() before rendering.
 * Repeated renders are checked to change existing items in place rather than add new ones.
 * getSnapshot returns the same data as records sorted by program and PID. Two threaded tests
 * render while the PID list is replaced or while programs arrive, for the sanitizer build.
 */
#include "streamlens/ProgramList.h"
#include "streamlens/tests/support/RecordingViews.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using streamlens::test::RecordingTree;

namespace {

using Texts = std::vector<std::string>;

class ProgramListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setTree alone creates the root item, so SetUp can take it before any program exists.
        m_list.setTree(&m_tree);
        ASSERT_EQ(m_tree.topLevel().size(), 1u);
        m_root = m_tree.topLevel().front();
    }

    CPidInfo& info(int pid) { return m_pids->getPidInfo(pid); }
    void render() { m_list.UpdateDisplay(&m_tree); }
    TreeItem program(const std::string& text) const { return m_tree.find(m_root, text); }

    // m_pids is declared before m_list so that it is built first. m_list's initializer takes
    // m_pids.get(), which would still be empty if the two declarations were swapped.
    std::unique_ptr<CPID_List> m_pids = std::make_unique<CPID_List>();
    CProgram_List m_list{m_pids.get()};
    RecordingTree m_tree;
    TreeItem m_root = kNoTreeItem;
};

TEST_F(ProgramListTest, SetTreeGivesIconsItemHeightAndRoot)
{
    EXPECT_EQ(m_tree.imageList.bitmapResource, 1000);
    EXPECT_EQ(m_tree.imageList.imageWidth, 16);
    EXPECT_EQ(m_tree.imageList.maskColour, 0x00C8F400u);
    EXPECT_EQ(m_tree.itemHeight, 16);
    EXPECT_EQ(m_tree.item(m_root).text, "Program Information");
    EXPECT_EQ(m_tree.item(m_root).image, 1);
    EXPECT_EQ(m_tree.size(), 1u);
}

TEST_F(ProgramListTest, PatWithoutSdtShowsProgramNumbers)
{
    // Program 0 and the negative number are not listed, the repeated 2 appears once, and programs
    // show in ascending order whatever the insertion order.
    m_list.addProgram(2);
    m_list.addProgram(1);
    m_list.addProgram(0);
    m_list.addProgram(-5);
    m_list.addProgram(2);
    render();

    EXPECT_EQ(m_tree.childTexts(m_root), (Texts{"Program No.: 1", "Program No.: 2"}));
    for (TreeItem node : m_tree.children(m_root)) {
        // A program without a service gets image 8, the same image unknown service types get. With
        // neither a service nor streams, the node has no children.
        EXPECT_EQ(m_tree.item(node).image, 8);
        EXPECT_TRUE(m_tree.item(node).children.empty());
    }
    EXPECT_TRUE(m_tree.item(m_root).expanded);
}

TEST_F(ProgramListTest, SdtNamesAnAlreadyRenderedProgram)
{
    m_list.addProgram(1);
    m_list.addProgram(2);
    m_list.setPmtPid(1, 0x100);
    m_list.addStream(1, 0x101, 2);
    render();
    const TreeItem node = program("Program No.: 1");
    ASSERT_NE(node, kNoTreeItem);

    // The SDT arrives after the node was drawn. The node is renamed in place (the same handle
    // stays first), takes image 5 for service type 1 and holds PMT PID 0x100 as its data.
    // cleanText drops the space in "News 24".
    m_list.setService(1, "ABC", "News 24", 1);
    render();
    // Rendering twice shows nothing is added again. The 10 items are the root, two program nodes,
    // two service lines, the stream node and its four lines.
    render();

    EXPECT_EQ(m_tree.children(m_root).front(), node);
    EXPECT_EQ(m_tree.item(node).image, 5);
    EXPECT_EQ(m_tree.item(node).data, 0x100);
    EXPECT_EQ(m_tree.item(program("Program No.: 2")).image, 8);
    // The service lines come first even though the stream was drawn before them.
    EXPECT_EQ(m_tree.dump(), "Program Information\n"
                             "  News24\n"
                             "    Program No.: 1\n"
                             "    Provider: ABC\n"
                             "    Video H262\n"
                             "      Pid: 257\n"
                             "      Bitrate: 0.00bps\n"
                             "      StreamType: 2\n"
                             "      StreamId: 0\n"
                             "  Program No.: 2\n");
    EXPECT_EQ(m_tree.size(), 10u);
}

TEST_F(ProgramListTest, ServiceKnownAtFirstRenderingGivesNodeAndLines)
{
    m_list.addProgram(7);
    m_list.setPmtPid(7, 0x700);
    // Service type 2 gives image 6, and the space inside the provider text is removed as well.
    m_list.setService(7, "Prov ider", "Radio One", 2);
    render();

    EXPECT_EQ(m_tree.dump(), "Program Information\n"
                             "  RadioOne\n"
                             "    Program No.: 7\n"
                             "    Provider: Provider\n");
    const TreeItem node = program("RadioOne");
    EXPECT_EQ(m_tree.item(node).image, 6);
    EXPECT_EQ(m_tree.item(node).data, 0x700);
}

TEST_F(ProgramListTest, ServiceIconFollowsServiceType)
{
    struct Case {
        int serviceType;
        int icon;
    };
    // Type 1 gets image 5, types 2 and 10 share image 6, and type 3 gets 7. Every other listed
    // value, including 0, -1 and 255, gets 8.
    const Case cases[] = {{1, 5}, {2, 6}, {10, 6}, {3, 7}, {0, 8}, {4, 8}, {0x16, 8}, {0x19, 8}, {255, 8}, {-1, 8}};
    int programNumber = 0;
    for (const Case& c : cases) {
        ++programNumber;
        // Each case uses a fresh program number and a name without spaces, so cleanText leaves the
        // name alone and the text lookup finds this case's node.
        const std::string name = "S" + std::to_string(programNumber);
        m_list.addProgram(programNumber);
        m_list.setService(programNumber, "P", name, c.serviceType);
        render();
        const TreeItem node = program(name);
        ASSERT_NE(node, kNoTreeItem);
        EXPECT_EQ(m_tree.item(node).image, c.icon) << "service type " << c.serviceType;
    }
}

TEST(ProgramListCleanText, KeepsOnlyPrintableRanges)
{
    struct Case {
        std::string raw;
        std::string clean;
    };
    const Case cases[] = {
        {"News 24", "News24"},
        {"\x05Sat\x86.1", "Sat.1"},                  // character table byte and control code
        {"!~", "!~"},                                // 33 and 126 are the ends of the first range
        {" \x7F\x80\x9F", ""},                       // 32, 127, 128, 159
        {"\xA0\xFE", "\xA0\xFE"},                    // 160 and 254 are the ends of the second range
        {"a\xFF" "b", "ab"},                         // 255
        {std::string("x\0y", 3), "xy"},
        {"\t\r\n", ""},
    };
    // Kept bytes lie in 33..126 and 160..254. Space, control codes, 127 to 159, 255 and zero are
    // removed.
    for (const Case& c : cases)
        EXPECT_EQ(CProgram_List::cleanText(c.raw), c.clean) << "raw text: " << c.raw;
}

TEST_F(ProgramListTest, ServiceTextsAreCutAtTheFirstZeroByte)
{
    m_list.addProgram(3);
    // The length-taking string constructor keeps the embedded zero bytes, so what is tested is the
    // cut at the first zero.
    m_list.setService(3, std::string("AB\0CD", 5), std::string("Name\0junk", 9), 1);
    const auto snapshot = m_list.getSnapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].providerName, "AB");
    EXPECT_EQ(snapshot[0].serviceName, "Name");
    EXPECT_EQ(snapshot[0].hasService, 1);

    render();
    EXPECT_EQ(m_tree.childTexts(program("Name")), (Texts{"Program No.: 3", "Provider: AB"}));
}

TEST_F(ProgramListTest, StreamsRenderEveryLine)
{
    m_list.addProgram(1);
    m_list.setPmtPid(1, 0x100);
    // Streams are added in descending PID order but rendered in ascending order. The Language line
    // follows Pid only when a language is set, bitrates use dotted thousands with a decimal comma,
    // and stream ids are decimal (0xE0 = 224, 0xC0 = 192).
    m_list.addStream(1, 0x102, 4);
    m_list.addStream(1, 0x101, 2);
    info(0x101).SetBitrate(1234567.891);
    info(0x101).SetStreamId(0xE0);
    info(0x102).SetStreamIso639Language("eng");
    info(0x102).SetStreamId(0xC0);
    render();

    EXPECT_EQ(m_tree.dump(), "Program Information\n"
                             "  Program No.: 1\n"
                             "    Video H262\n"
                             "      Pid: 257\n"
                             "      Bitrate: 1.234.567,89bps\n"
                             "      StreamType: 2\n"
                             "      StreamId: 224\n"
                             "    Audio\n"
                             "      Pid: 258\n"
                             "      Language: eng\n"
                             "      Bitrate: 0.00bps\n"
                             "      StreamType: 4\n"
                             "      StreamId: 192\n");
    const TreeItem node = program("Program No.: 1");
    const TreeItem video = m_tree.find(node, "Video H262");
    const TreeItem audio = m_tree.find(node, "Audio");
    // Video types get icon 2 and audio types icon 3; the item data holds the PID.
    EXPECT_EQ(m_tree.item(video).image, 2);
    EXPECT_EQ(m_tree.item(video).data, 0x101);
    EXPECT_EQ(m_tree.item(audio).image, 3);
    EXPECT_EQ(m_tree.item(audio).data, 0x102);
}

TEST_F(ProgramListTest, SecondRenderingUpdatesInPlace)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x101, 2);
    info(0x101).SetBitrate(1000.5);
    info(0x101).SetStreamIso639Language("deu");
    render();
    const std::size_t items = m_tree.size();
    const TreeItem stream = m_tree.find(program("Program No.: 1"), "Video H262");
    // The child handles are saved before the update, so the later check proves the same items now
    // carry the new texts.
    const auto lines = m_tree.children(stream);

    info(0x101).SetBitrate(1002003);
    info(0x101).SetStreamIso639Language("fra");
    info(0x101).SetStreamId(0xE1);
    // 1 002 003 is shown as 1.002.003,00, and 0xE1 as 225.
    render();
    render();

    EXPECT_EQ(m_tree.size(), items);
    EXPECT_EQ(m_tree.children(stream), lines);
    EXPECT_EQ(m_tree.childTexts(stream),
              (Texts{"Pid: 257", "Language: fra", "Bitrate: 1.002.003,00bps", "StreamType: 2", "StreamId: 225"}));
}

TEST_F(ProgramListTest, ScrambledStreamCarriesFlagFromSecondRendering)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x1FF, 27);
    info(0x1FF).SetScramble(2);
    // The first render stores the bare PID. The second adds 0x8000 to the item data while the
    // PID's scramble value is non-zero, and it drops back once the value is 0.
    render();
    const TreeItem stream = m_tree.find(program("Program No.: 1"), "MPEG4");
    ASSERT_NE(stream, kNoTreeItem);
    EXPECT_EQ(m_tree.item(stream).data, 0x1FF);

    render();
    EXPECT_EQ(m_tree.item(stream).data, 0x1FF + 0x8000);

    info(0x1FF).SetScramble(0);
    render();
    EXPECT_EQ(m_tree.item(stream).data, 0x1FF);
}

TEST_F(ProgramListTest, IpmpAndMpeg4StreamTypes)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x201, 26);
    m_list.addStream(1, 0x202, 27);
    // Types 26 and 27 read IPMP and MPEG4, and MPEG4 gets image 4. With no language set,
    // StreamType is the third line.
    render();
    const TreeItem node = program("Program No.: 1");
    EXPECT_EQ(m_tree.childTexts(node), (Texts{"IPMP", "MPEG4"}));
    EXPECT_EQ(m_tree.childTexts(m_tree.find(node, "IPMP")).at(2), "StreamType: 26");
    EXPECT_EQ(m_tree.childTexts(m_tree.find(node, "MPEG4")).at(2), "StreamType: 27");
    EXPECT_EQ(m_tree.item(m_tree.find(node, "MPEG4")).image, 4);
}

TEST_F(ProgramListTest, LanguageLineGoesWhenTheTextIsEmptied)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x102, 3);
    info(0x102).SetStreamIso639Language("deu");
    render();
    const TreeItem stream = m_tree.find(program("Program No.: 1"), "Audio");
    const TreeItem language = m_tree.find(stream, "Language: deu");
    ASSERT_NE(language, kNoTreeItem);

    // Emptying the language removes its item rather than leaving an empty line. A later render
    // keeps four lines, and setting the language again puts it back after Pid. The 8 items are the
    // root, the program, the stream and five lines.
    info(0x102).SetStreamIso639Language("");
    render();
    EXPECT_FALSE(m_tree.exists(language));
    EXPECT_EQ(m_tree.childTexts(stream), (Texts{"Pid: 258", "Bitrate: 0.00bps", "StreamType: 3", "StreamId: 0"}));

    render();
    EXPECT_EQ(m_tree.children(stream).size(), 4u);

    info(0x102).SetStreamIso639Language("eng");
    render();
    EXPECT_EQ(m_tree.childTexts(stream),
              (Texts{"Pid: 258", "Language: eng", "Bitrate: 0.00bps", "StreamType: 3", "StreamId: 0"}));
    EXPECT_EQ(m_tree.size(), 8u);
}

TEST(ProgramListStreamType, WholeTable)
{
    struct Range {
        unsigned first;
        unsigned last;
        const char* text;
        int icon;
    };
    const Range table[] = {
        {0, 0, "Reserved", 4},
        {1, 1, "Video", 2},
        {2, 2, "Video H262", 2},
        {3, 4, "Audio", 3},
        {5, 5, "Private Section", 4},
        {6, 6, "PES (Private Data)", 4},
        {7, 7, "MHEG", 4},
        {8, 8, "Annex A", 4},
        {9, 9, "ITU-T Rec.", 4},
        {10, 10, "13818-6 A", 4},
        {11, 11, "13818-6 B", 4},
        {12, 12, "13818-6 C", 4},
        {13, 13, "13818-6 D", 4},
        {14, 14, "Auxiliary", 4},
        {15, 15, "Audio (ATDS)", 3},
        {16, 16, "ISO 14496-2", 4},
        {17, 17, "ISO 14496-3", 4},
        {18, 18, "ISO 14496-1", 4},
        {19, 19, "Reserved", 4},
        {20, 20, "ISO 14496-1", 4},
        {21, 25, "Metadata", 4},
        {26, 26, "IPMP", 4},
        {27, 27, "MPEG4", 4},
        {28, 127, "Reserved", 4},
        {128, 255, "User Private", 4},
        {256, 256, "User Private", 4},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "User Private", 4},
    };
    // expectedNext makes a gap or overlap in 0..255 fail the test. The two entries above 255 are
    // checked for text and icon only.
    unsigned expectedNext = 0;
    for (const Range& range : table) {
        if (range.first <= 255) {
            EXPECT_EQ(range.first, expectedNext) << "table leaves a gap";
            expectedNext = range.last + 1;
        }
        // The loop breaks at range.last instead of testing type <= last. For 0xFFFFFFFF, ++type
        // would wrap to 0, and that condition would never end the loop.
        for (unsigned type = range.first;; ++type) {
            EXPECT_STREQ(CProgram_List::streamTypeText(type), range.text) << "stream type " << type;
            EXPECT_EQ(CProgram_List::streamTypeIcon(type), range.icon) << "stream type " << type;
            if (type == range.last)
                break;
        }
    }
    EXPECT_EQ(expectedNext, 256u);
}

TEST_F(ProgramListTest, StreamNodeShowsTheStreamTypeOfThePidInfo)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x300, 15);
    render();
    const TreeItem stream = m_tree.find(program("Program No.: 1"), "Audio (ATDS)");
    ASSERT_NE(stream, kNoTreeItem);
    EXPECT_EQ(m_tree.item(stream).image, 3);

    // The node follows the PID record changed after addStream: 0x86 = 134 lies in 128..255 and
    // reads "User Private".
    info(0x300).SetStreamType(0x86);
    render();
    EXPECT_EQ(m_tree.item(stream).text, "User Private");
    EXPECT_EQ(m_tree.childTexts(stream).at(2), "StreamType: 134");
}

TEST_F(ProgramListTest, AddStreamSetsTheTypeOnlyForANewStreamOfAKnownProgram)
{
    // For a program not yet added, addStream neither records the stream nor touches the PID's
    // type.
    m_list.addStream(1, 0x101, 2);  // program not announced yet
    EXPECT_EQ(info(0x101).GetStreamType(), 0u);
    EXPECT_TRUE(m_list.getSnapshot().empty());

    m_list.addProgram(1);
    m_list.addStream(1, 0x101, 2);
    m_list.addStream(1, 0x101, 27);  // the PMT again, with another type: the first one stays
    // -1 and kPidCount lie outside the PID range and are not added, so program 1 still lists one
    // stream.
    m_list.addStream(1, -1, 2);
    m_list.addStream(1, kPidCount, 2);
    EXPECT_EQ(info(0x101).GetStreamType(), 2u);

    m_list.addProgram(2);
    // A new stream of program 2 writes its own type over the shared PID record.
    m_list.addStream(2, 0x101, 4);  // the same PID in another program
    EXPECT_EQ(info(0x101).GetStreamType(), 4u);

    const auto snapshot = m_list.getSnapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0].streamPids, (std::vector<int>{0x101}));
    EXPECT_EQ(snapshot[1].streamPids, (std::vector<int>{0x101}));
}

TEST_F(ProgramListTest, UnknownProgramsAreLeftAlone)
{
    m_list.addProgram(1);
    // Calls for program 9, which was never added, change nothing and do not create it.
    m_list.setPmtPid(9, 0x900);
    m_list.setService(9, "P", "S", 1);
    m_list.addStream(9, 0x901, 2);
    render();

    const auto snapshot = m_list.getSnapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].programNumber, 1);
    // A program without setPmtPid reports kNullPid.
    EXPECT_EQ(snapshot[0].pmtPid, kNullPid);
    EXPECT_EQ(snapshot[0].hasService, 0);
    EXPECT_EQ(m_tree.dump(), "Program Information\n  Program No.: 1\n");
}

TEST_F(ProgramListTest, SnapshotIsOrderedByProgramAndPid)
{
    m_list.addProgram(30);
    m_list.addProgram(4);
    m_list.addProgram(17);
    m_list.setPmtPid(17, 0x1700);
    m_list.setService(17, "Prov", "Serv", 2);
    // The streams are given out of order; the snapshot lists their PIDs sorted.
    m_list.addStream(17, 0x1712, 3);
    m_list.addStream(17, 0x1702, 2);
    m_list.addStream(17, 0x1707, 6);

    const auto snapshot = m_list.getSnapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[0].programNumber, 4);
    EXPECT_EQ(snapshot[1].programNumber, 17);
    EXPECT_EQ(snapshot[2].programNumber, 30);
    EXPECT_EQ(snapshot[1].pmtPid, 0x1700);
    EXPECT_EQ(snapshot[1].serviceType, 2);
    EXPECT_EQ(snapshot[1].providerName, "Prov");
    EXPECT_EQ(snapshot[1].serviceName, "Serv");
    EXPECT_EQ(snapshot[1].streamPids, (std::vector<int>{0x1702, 0x1707, 0x1712}));
    EXPECT_TRUE(snapshot[0].streamPids.empty());
}

TEST_F(ProgramListTest, ReplacingThePidListKeepsTheStreamItems)
{
    m_list.addProgram(1);
    m_list.addStream(1, 0x101, 2);
    render();
    const std::size_t items = m_tree.size();
    const TreeItem stream = m_tree.find(program("Program No.: 1"), "Video H262");

    auto fresh = std::make_unique<CPID_List>();
    fresh->getPidInfo(0x101).SetStreamType(2);
    fresh->getPidInfo(0x101).SetStreamId(0xE0);
    fresh->getPidInfo(0x101).SetBitrate(1234567.891);
    // setPidList runs before the move destroys the old list, so m_list is switched away before
    // that list goes. The stream items are reused, and the fresh record has no language, so four
    // lines remain.
    m_list.setPidList(fresh.get());
    m_pids = std::move(fresh);
    render();

    EXPECT_EQ(m_tree.size(), items);
    EXPECT_EQ(m_tree.childTexts(stream),
              (Texts{"Pid: 257", "Bitrate: 1.234.567,89bps", "StreamType: 2", "StreamId: 224"}));
}

TEST_F(ProgramListTest, NewTreeIsFilledFromScratch)
{
    m_list.addProgram(1);
    m_list.setService(1, "ABC", "News 24", 1);
    m_list.addStream(1, 0x101, 2);
    render();
    const std::string before = m_tree.dump();

    RecordingTree other;
    // The same content is drawn into the new tree with its root expanded. A later render() still
    // passes m_tree, but the renamed service does not reach it.
    m_list.setTree(&other);
    m_list.UpdateDisplay(&other);
    EXPECT_EQ(other.dump(), before);
    EXPECT_TRUE(other.item(other.topLevel().front()).expanded);

    // The first tree is no longer rendered into.
    m_list.setService(1, "ABC", "News 25", 1);
    render();
    EXPECT_EQ(m_tree.dump(), before);
}

// The decoder swaps in a fresh PID list and destroys the old one while the display may be
// rendering from it; the sanitizer build reports any read of a destroyed list.
TEST_F(ProgramListTest, PidListReplacedWhileRendering)
{
    // 20 programs of four type-2 streams each, with PIDs 0x100·n up to 0x100·n + 3.
    for (int n = 1; n <= 20; ++n) {
        m_list.addProgram(n);
        for (int s = 0; s < 4; ++s)
            m_list.addStream(n, 0x100 * n + s, 2);
    }
    std::atomic<bool> rendering{false};
    std::atomic<bool> replacing{true};
    // rendering is set only after a full render, and the thread keeps rendering until the
    // replacing loop ends. The replacements therefore overlap renders that may still be reading a
    // list.
    std::thread display([&] {
        do {
            render();
            rendering = true;
        } while (replacing);
    });
    while (!rendering)
        std::this_thread::yield();
    for (int round = 1; round <= 30; ++round) {
        auto fresh = std::make_unique<CPID_List>();
        fresh->getPidInfo(0x101).SetStreamType(2);
        fresh->getPidInfo(0x101).SetStreamId(static_cast<unsigned>(round));
        fresh->getPidInfo(0x101).SetStreamIso639Language("eng");
        m_list.setPidList(fresh.get());
        // Assigning m_pids destroys the previous list right after m_list has been switched to the
        // fresh one.
        m_pids = std::move(fresh);
    }
    replacing = false;
    display.join();
    render();

    // at(1) is the second stream of program 1, PID 0x101 (257), which each fresh list sets up.
    // StreamId 30 comes from the last round.
    const TreeItem stream = m_tree.children(program("Program No.: 1")).at(1);
    EXPECT_EQ(m_tree.childTexts(stream),
              (Texts{"Pid: 257", "Language: eng", "Bitrate: 0.00bps", "StreamType: 2", "StreamId: 30"}));
}

// One thread plays the PSI decoder, the other the display timer. The writer starts only once
// the reader is rendering so the two really overlap; the sanitizer build catches a walk over a
// map that is being rebalanced.
TEST_F(ProgramListTest, RenderingWhileProgramsAndStreamsArrive)
{
    constexpr int kPrograms = 150;
    constexpr int kStreamsPerProgram = 4;
    std::atomic<bool> rendering{false};
    std::atomic<bool> writing{true};

    std::thread display([&] {
        do {
            render();
            rendering = true;
        } while (writing);
    });
    std::thread analysis([&] {
        while (!rendering)
            std::this_thread::yield();
        // Programs arrive in descending order, so each sorts before all existing ones. Stream PIDs
        // 0x1000 + 8n + s cannot collide across programs because s stays below 8. Stream 0 is type
        // 2 and the rest type 4, and only stream 1 gets a language.
        for (int n = kPrograms; n >= 1; --n) {
            m_list.addProgram(n);
            m_list.setPmtPid(n, 0x20 + n);
            for (int s = 0; s < kStreamsPerProgram; ++s) {
                const int pid = 0x1000 + n * 8 + s;
                m_list.addStream(n, pid, s == 0 ? 2 : 4);
                m_pids->getPidInfo(pid).SetStreamIso639Language(s == 1 ? "eng" : "");
            }
            if (n % 3 == 0)
                m_list.setService(n, "Prov", "Service " + std::to_string(n), 1);
        }
        writing = false;
    });
    analysis.join();
    display.join();
    render();

    ASSERT_EQ(m_tree.children(m_root).size(), static_cast<std::size_t>(kPrograms));
    for (int n = 1; n <= kPrograms; ++n) {
        const bool named = n % 3 == 0;
        // cleanText removes the space from "Service n", so named nodes are found as "Service"
        // followed by the number.
        const TreeItem node = program(named ? "Service" + std::to_string(n) : "Program No.: " + std::to_string(n));
        ASSERT_NE(node, kNoTreeItem) << "program " << n;
        int lines = 0;
        int streams = 0;
        int languages = 0;
        for (TreeItem child : m_tree.children(node)) {
            const auto& item = m_tree.item(child);
            // Items without children are the two service lines. Stream nodes have their lines
            // below them, and the first line is the Pid line matching the item's data.
            if (item.children.empty()) {
                ++lines;
                continue;
            }
            ++streams;
            EXPECT_EQ(item.children.front(), m_tree.find(child, "Pid: " + std::to_string(item.data)));
            languages += m_tree.find(child, "Language: eng") != kNoTreeItem ? 1 : 0;
        }
        EXPECT_EQ(streams, kStreamsPerProgram) << "program " << n;
        EXPECT_EQ(languages, 1) << "program " << n;
        EXPECT_EQ(lines, named ? 2 : 0) << "program " << n;
    }
    // Root, then per program its node, four streams of four lines, one language line, and the
    // two service lines of every third program: anything more was inserted twice.
    EXPECT_EQ(m_tree.size(), 1u + kPrograms * (1 + kStreamsPerProgram * 5 + 1) + (kPrograms / 3) * 2);
}

}  // namespace
