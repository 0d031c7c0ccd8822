#include "streamlens/PidList.h"
#include "streamlens/PidTable.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using streamlens::PidTable;

TEST(PidTable, RecordsAreMadeOnFirstWrite)
{
    PidTable<int> table;
    EXPECT_EQ(table.allocatedRecords(), 0u);
    EXPECT_EQ(table.find(100), nullptr);
    EXPECT_EQ(table.get(100), 0);
    table.at(100) = 7;
    EXPECT_EQ(table.get(100), 7);
    EXPECT_EQ(table.get(101), 0);  // its chunk exists, its record is fresh
    EXPECT_EQ(table.allocatedRecords(), 32u);
    table.at(8191) = 3;
    EXPECT_EQ(table.allocatedRecords(), 64u);

    std::vector<std::pair<int, int>> written;
    table.forEach([&](int pid, int value) {
        if (value)
            written.emplace_back(pid, value);
    });
    EXPECT_EQ(written, (std::vector<std::pair<int, int>>{{100, 7}, {8191, 3}}));

    table.clear();
    EXPECT_EQ(table.allocatedRecords(), 0u);
    EXPECT_EQ(table.get(100), 0);
}

TEST(PidTable, NewRecordsAreInitialised)
{
    PidTable<int> table([](int& v) { v = 42; });
    EXPECT_EQ(table.at(5), 42);
    EXPECT_EQ(table.get(6), 42);
    EXPECT_EQ(table.get(4000), 0) << "a record never made reads in its default state";
}

// A fresh PID list holds the records of the fixed SI PIDs only (0..21 and 8191: two chunks); a
// stream of a few PIDs makes a few chunks more.
TEST(PidTable, PidListCostsWhatItsStreamUses)
{
    CPID_List list;
    EXPECT_EQ(list.allocatedPidRecords(), 64u);
    EXPECT_EQ(list.IsKnownPID(17), 1);
    EXPECT_EQ(std::as_const(list).getPidInfo(17).GetPacketCount(), 0u);
    list.IncPidPcktCount(0x100);
    list.IncPidPcktCount(0x101);
    list.IncPidPcktCount(8191);
    EXPECT_EQ(list.allocatedPidRecords(), 96u);
    // Every PID's record still reads, and texts keep going through the list's lock.
    list.getPidInfo(0x101).SetInfoString("x");
    EXPECT_EQ(std::as_const(list).getPidInfo(0x101).GetInfoString(), "x");
    EXPECT_EQ(std::as_const(list).getPidInfo(5000).GetInfoString(), "");
}
