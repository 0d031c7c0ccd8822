/*
 * Checks the model tables against a list kept here, row by row and entry by entry. Each expected
 * row is looked up with findModel by bus and key. Each entry must match in type, display, model
 * and base names, and in which of its raw bytes are nonzero. Each entry must also carry the row's
 * bus, no serial number and a host controller of 0xFF. Separate tests pin the terrestrial codes of
 * the four-standard rows and show that a key looked up on the wrong bus finds nothing.
 */
#include "qvapi/ModelTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qvapi;

// What one _QVDEVICEINFO entry must hold; nonzeroBytes are byte offsets into the struct that must
// be nonzero in addition to bytes 1 and 2.
struct ExpectedEntry {
    std::uint8_t type;
    const char* display;
    const char* model;
    const char* base;
    std::vector<int> nonzeroBytes; // apart from bytes 1 and 2, the names, bus, serial and byte 119
};

// A row is found by bus and key together, and its entries must match this list in count and in
// order.
struct ExpectedRow {
    std::uint8_t bus;
    std::uint16_t key;
    std::vector<ExpectedEntry> entries;
};

// Name fields need not end in a terminator: strnlen stops at kDeviceNameLength, so a name that
// fills the whole field still compares without reading past it.
std::string field(const char* text) { return std::string(text, strnlen(text, kDeviceNameLength)); }

TEST(ModelTables, EveryRowMatchesTheModelList)
{
    const std::vector<ExpectedRow> rows = {
        {kBusUsb, kDemoProductId, {{255, "QV Demo Device", "", "", {3, 7, 10}}}},
        {kBusUsb, kProductQvkausb, {{31, "QVKAUSB", "QVKBUSB", "QVKBUSB", {3}}}},
        {kBusUsb, kProductQvmausb,
         {{44, "QVMAUSB ATSC-8VSB", "QVMBUSB", "QVMAUSB", {3, 10}},
          {44, "QVMAUSB DVB-C", "QVMAUSB", "QVMAUSB", {3, 9}},
          {44, "QVMAUSB DVB-T/H", "QVMCUSB", "QVMAUSB", {3, 10}},
          {44, "QVMAUSB ISDB-T", "QVMDUSB", "QVMAUSB", {3, 10}}}},
        {kBusUsb, kProductQvsausb, {{52, "QVSAUSB DVB-S/S2/DSNG", "QVSAUSB", "QVSAUSB", {3, 8}}}},
        {kBusUsb, kProductQvsbusb,
         {{61, "QVSBUSB DVB-S/S2/DSNG", "QVSBUSB", "QVSBUSB", {3, 8, 120, 122, 123, 128}}}},
        {kBusUsb, kProductQvnausb,
         {{63, "QVNAUSB ATSC-8VSB", "QVNBUSB", "QVNAUSB", {3, 10, 120, 122, 123, 128}},
          {63, "QVNAUSB DVB-C", "QVNAUSB", "QVNAUSB", {3, 9, 120, 122, 123, 128}},
          {63, "QVNAUSB DVB-T/H", "QVNCUSB", "QVNAUSB", {3, 10, 120, 122, 123, 128}},
          {63, "QVNAUSB ISDB-T", "QVNDUSB", "QVNAUSB", {3, 10, 120, 122, 123, 128}}}},
        {kBusUsb, kProductQvkcusb, {{70, "QVKCUSB", "QVKCUSB", "QVKCUSB", {3, 122, 126}}}},
        {kBusPci, kDemoProductId, {{255, "QVDEMO", "", "", {3, 5, 8}}}},
        {kBusPci, kDeviceQvmapci,
         {{66, "QVMAPCI ATSC-8VSB", "QVMBPCI", "QVMAPCI", {10, 127}},
          {66, "QVMAPCI DVB-C", "QVMAPCI", "QVMAPCI", {9, 127}},
          {66, "QVMAPCI DVB-T/H", "QVMCPCI", "QVMAPCI", {10, 127}},
          {66, "QVMAPCI ISDB-T", "QVMDPCI", "QVMAPCI", {10, 127}}}},
        {kBusPci, kDeviceQvsapci, {{67, "QVSAPCI DVB-S/S2/DSNG", "QVSAPCI", "QVSAPCI", {8, 127}}}},
    };
    // These counts equal the USB and PCI rows listed above, so a row added to a table fails here
    // until it is listed too.
    EXPECT_EQ(usbModelTable().size(), 7u);
    EXPECT_EQ(pciModelTable().size(), 3u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const ModelRow* model = findModel(row.bus, row.key);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->entries.size(), row.entries.size());
        for (std::size_t j = 0; j < row.entries.size(); ++j) {
            SCOPED_TRACE(j);
            const ExpectedEntry& expected = row.entries[j];
            const _QVDEVICEINFO& info = model->entries[j];
            EXPECT_EQ(info.deviceType, expected.type);
            EXPECT_EQ(field(info.displayName), expected.display);
            EXPECT_EQ(field(info.modelName), expected.model);
            EXPECT_EQ(field(info.baseModelName), expected.base);
            // Every byte from 1 to 136 outside the skipped ranges must be zero unless listed; for
            // the USB demo row that means bytes 1, 2, 3, 7 and 10 nonzero and, for example, byte 4
            // zero.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
            for (int b = 1; b < 137; ++b) {
                if ((b >= 16 && b < 106) || b == 107 || (b >= 108 && b <= 115) || b == 119)
                    continue;
                const auto& extra = expected.nonzeroBytes;
                const bool set = b == 1 || b == 2 || std::find(extra.begin(), extra.end(), b) != extra.end();
                EXPECT_EQ(bytes[b] != 0, set) << "byte " << b;
            }
            EXPECT_EQ(info.bus, row.bus);
            EXPECT_EQ(serialNumberOf(info), -1);
            EXPECT_EQ(info.location.hostController, 0xFF);
        }
    }
}

TEST(ModelTables, TerrestrialStandardCodesOfTheFourStandardBoards)
{
    // The two USB four-standard products must carry terrestrial codes 2, 0, 1 and 6 on their
    // entries in table order.
    for (const std::uint16_t key : {kProductQvmausb, kProductQvnausb}) {
        const ModelRow* model = findModel(kBusUsb, key);
        ASSERT_NE(model, nullptr);
        const int terrestrial[] = {2, 0, 1, 6};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(model->entries[i].terrestrial, terrestrial[i]);
    }
}

TEST(ModelTables, UnknownIdsFindNoModel)
{
    EXPECT_EQ(findModel(kBusUsb, 0x1234), nullptr);
    // Keys are looked up per bus: a USB product id on the PCI bus finds nothing, and a PCI device
    // id on USB finds nothing.
    EXPECT_EQ(findModel(kBusPci, kProductQvmausb), nullptr);
    EXPECT_EQ(findModel(kBusUsb, kDeviceQvmapci), nullptr);
}

} // namespace
