// Modulator core programming on emulated boards, one per standard: settings records go in through
// DvbSource, and the core and front-end registers the emulated board holds afterwards are compared
// with values worked out here from the arithmetic (frequency words, band choice, symbol-rate and
// band-width codes, attenuator steps), with the hold bits seen set before and cleared after every
// update.

#include "CoreArithmetic.h"
#include "SourceRecords.h"
#include "qvapi/FrequencyWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qvapi::test;
namespace source = qvapi::source;
using qvusb::emu::CoreWrite;

// The front-end control register. These tests check its bit 0 as the hold, bit 1 as the satellite
// high-band flag and bit 2 as the band's flag.
constexpr std::uint16_t kFrontEndControl = 0x800;

// ---------------------------------------------------------------------------------------------
// Frequency words

struct WordCase {
    std::int32_t value;
    std::uint32_t clock;
    std::uint32_t scale;
};

class FrequencyWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(FrequencyWordTest, DigitByDigitAFewUnitsBelowTheExactFraction)
{
    // The word must equal the one wordOf derives separately, and must lie at most 16 units below
    // the exact value * scale / clock and never above it.
    const WordCase c = GetParam();
    const std::uint32_t word = qvapi::frequencyWord(c.value, c.clock, c.scale);
    EXPECT_EQ(word, wordOf(c.value, c.clock, c.scale));
    // Each digit's truncation takes a little off the magnitude.
    const double exact = static_cast<double>(c.value) * c.scale / c.clock;
    // The word is read as signed, so the negative case (-4000000) is compared by magnitude.
    const double got = static_cast<double>(static_cast<std::int32_t>(word));
    // The bound is checked only for scales below 2^31; the 2^31 and 0xFFFFFFFF cases are checked
    // against wordOf alone.
    if (c.scale < 0x80000000u) {
        EXPECT_LE(std::abs(got), std::abs(exact) + 1e-6);
        EXPECT_GE(std::abs(got), std::abs(exact) - 16.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Words, FrequencyWordTest,
                         ::testing::Values(WordCase{4000000, 66000000, 1u << 27}, WordCase{3000000, 66000000, 1u << 27},
                                           WordCase{-4000000, 66000000, 1u << 27},
                                           WordCase{500000, 100000000, 1u << 27}, WordCase{0, 66000000, 1u << 27},
                                           WordCase{5360537, 66000000, 0xFFFFFFFFu},
                                           WordCase{6900000, 66000000, 0xFFFFFFFFu},
                                           WordCase{27500000, 100000000, 1u << 31},
                                           WordCase{45000000, 100000000, 1u << 31}));

TEST(FrequencyWord, TheWorkedExample)
{
    // Exact value 4000000 * 2^27 / 66000000 = 8134407.76; the digit-by-digit result is 8134404,
    // about four units lower.
    EXPECT_EQ(qvapi::frequencyWord(4000000, 66000000, 1u << 27), 8134404u);
}

// ---------------------------------------------------------------------------------------------
// What a check of the write log needs

struct Field {
    // After a command, core(address) & mask must equal value; bits outside the mask are not
    // checked.
    std::uint16_t address;
    std::uint32_t mask;
    std::uint32_t value;
};

// Every write to a field register lies inside its own hold frame: the write before it sets the
// hold bit, the write after it clears it. The hold is clear at the end.
void expectHeldWrites(const std::vector<CoreWrite>& log, std::uint16_t hold, const std::set<std::uint16_t>& fields)
{
    // Counting the field writes matters: without at least one, an empty log would pass the
    // sandwich checks vacuously.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (fields.count(log[i].address) == 0)
            continue;
        ++seen;
        SCOPED_TRACE("write " + std::to_string(i) + " to register " + std::to_string(log[i].address));
        // A field write at either end of the log cannot have both neighbours, so the assertions
        // stop before indexing outside the log.
        ASSERT_GT(i, 0u);
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i - 1].address, hold);
        EXPECT_EQ(log[i - 1].value & 1u, 1u) << "hold set before";
        EXPECT_EQ(log[i + 1].address, hold);
        EXPECT_EQ(log[i + 1].value & 1u, 0u) << "hold cleared after";
    }
    EXPECT_GT(seen, 0u);
    // Only the last write to the hold register decides whether the core was left running.
    std::optional<std::uint32_t> last;
    for (const CoreWrite& w : log)
        if (w.address == hold)
            last = w.value;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last & 1u, 0u) << "the core is left running";
}

// The front end holds for the whole command: its first write sets the hold, its last clears it,
// and nothing between clears it.
void expectFrontEndHeld(const std::vector<CoreWrite>& log)
{
    // Fewer than two writes cannot both set and clear the hold, so the size is asserted before
    // front() and back() are read.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().address, kFrontEndControl);
    EXPECT_EQ(log.front().value & 1u, 1u);
    EXPECT_EQ(log.back().address, kFrontEndControl);
    EXPECT_EQ(log.back().value & 1u, 0u);
    for (std::size_t i = 1; i + 1 < log.size(); ++i) {
        if (log[i].address == kFrontEndControl) {
            EXPECT_EQ(log[i].value & 1u, 1u) << "released at write " << i;
        }
    }
}

// Masks value to width bits, then shifts: bits(5, 4, 2) keeps 5 & 3 = 1 and gives 0x10.
std::uint32_t bits(std::uint32_t value, unsigned shift, unsigned width = 1)
{
    return (value & ((1u << width) - 1)) << shift;
}

// The mask bits() writes into: maskOf(8, 2) is 0x300.
std::uint32_t maskOf(unsigned shift, unsigned width = 1)
{
    return ((1u << width) - 1) << shift;
}

// ---------------------------------------------------------------------------------------------
// Modulation records and the core fields they must give

struct ModulationCase {
    std::string name;
    std::vector<std::uint8_t> record;
    std::vector<Field> fields;
    // False when the core has no code for the record's combination, so DvbSource must refuse it
    // and write nothing to the core.
    bool accepted = true;
};

// Maps the record's rate codes 1, 2, 3, 5 and 7 to field values 0 to 4; map::at throws on any
// other code, so a case built with one fails loudly.
std::uint32_t ofdmRate(std::uint32_t code)
{
    const std::map<std::uint32_t, std::uint32_t> rates{{1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}};
    return rates.at(code);
}

// Works out the core fields a DVB-T/H record must give: modulation codes 0, 1, 3 become 0, 1, 2,
// and transmission modes 1 and 2 trade places.
ModulationCase dvbtCase(const std::string& name, DVBTMODULATION r)
{
    const std::map<std::uint32_t, std::uint32_t> modulation{{0, 0}, {1, 1}, {3, 2}};
    const std::map<std::uint32_t, std::uint32_t> mode{{0, 0}, {1, 2}, {2, 1}};
    // 8 MHz and 7 MHz swap; the rest keep their code, of which the field holds two bits.
    const std::uint32_t bandWidth = r.bandWidth == 0 ? 1 : r.bandWidth == 1 ? 0 : r.bandWidth;
    return {name,
            bytesOf(r),
            {{132, maskOf(0, 2), bits(mode.at(r.transmissionMode), 0, 2)},
             {132, maskOf(4, 2), bits(r.guardInterval, 4, 2)},
             {132, maskOf(7), bits(r.byte32, 7)},
             {132, maskOf(8, 2) | maskOf(28, 4), bits(bandWidth, 8, 2)},
             {132, maskOf(6), bits(1, 6)}, // planted, not a field: kept
             {136, 0xFFFFFFFF, modulation.at(r.modulation)},
             {140, maskOf(0, 3), bits(r.hierarchy, 0, 2) | bits(r.inDepthInterleaving, 2)},
             {144, maskOf(0, 6), bits(ofdmRate(r.codeRate), 0, 3) | bits(r.timeSlicing, 4) | bits(r.mpeFec, 5)},
             {148, maskOf(0, 6), bits(ofdmRate(r.codeRateLowPriority), 0, 3) | bits(r.byte39, 4) | bits(r.byte40, 5)},
             {156, maskOf(0), bits(r.spectralInversion, 0)},
             {172, 0xFFFFFFFF, r.cellId}}};
}

std::vector<ModulationCase> dvbtCases()
{
    // Assignments are chained with the comma operator; every field not named stays zero from the
    // value-initialisation.
    DVBTMODULATION t{};
    t.bandWidth = 0, t.codeRate = 7, t.codeRateLowPriority = 7, t.modulation = 3, t.transmissionMode = 2, t.byte32 = 1;
    DVBTMODULATION h{};
    h.bandWidth = 3, h.codeRate = 2, h.codeRateLowPriority = 7, h.modulation = 1, h.transmissionMode = 1;
    h.guardInterval = 3, h.spectralInversion = 1, h.byte32 = 1, h.cellId = 0xBEEF;
    h.inDepthInterleaving = 1, h.timeSlicing = 1, h.mpeFec = 1;
    DVBTMODULATION q{};
    q.bandWidth = 1, q.codeRate = 1, q.codeRateLowPriority = 5, q.modulation = 0, q.transmissionMode = 0;
    q.guardInterval = 1, q.hierarchy = 2, q.byte39 = 1, q.byte40 = 1;
    DVBTMODULATION wide = t; // the T2 page's 10 MHz reaches the two-bit field as 0
    wide.bandWidth = 4, wide.byte32 = 1;
    DVBTMODULATION narrow = t; // and 1.7 MHz as 2
    narrow.bandWidth = 6, narrow.codeRate = 5;
    return {dvbtCase("8k QAM 64 7/8 8 MHz", t), dvbtCase("DVB-H 4k QAM 16 2/3 5 MHz", h),
            dvbtCase("2k QPSK 1/2 7 MHz hierarchy 2", q), dvbtCase("T2 page 10 MHz", wide),
            dvbtCase("T2 page 1.7 MHz", narrow)};
}

// ISDB-T: modulation codes 12, 0, 1, 3 become 0..3, the band width is written inverted (0 becomes
// 3), and the transmission mode goes in plus one.
ModulationCase isdbtCase(const std::string& name, ISDBTMODULATION r)
{
    const std::map<std::uint32_t, std::uint32_t> modulation{{12, 0}, {0, 1}, {1, 2}, {3, 3}};
    return {name,
            bytesOf(r),
            {{140, maskOf(0, 11), bits(modulation.at(r.modulation), 0, 3) | bits(ofdmRate(r.codeRate), 4, 3)},
             {128, maskOf(2, 2), bits(3 - r.bandWidth, 2, 2)},
             {152, maskOf(0, 2) | maskOf(8, 2), bits(r.transmissionMode + 1, 0, 2) | bits(r.guardInterval, 8, 2)},
             {160, maskOf(0), bits(r.spectralInversion, 0)}}};
}

// Four cases that vary each field; rates[i + 1] uses codes 2, 3, 5 and 7.
std::vector<ModulationCase> isdbtCases()
{
    std::vector<ModulationCase> cases;
    const std::uint32_t modulations[] = {12, 0, 1, 3};
    const std::uint32_t rates[] = {1, 2, 3, 5, 7};
    for (int i = 0; i < 4; ++i) {
        ISDBTMODULATION r{};
        r.modulation = modulations[i];
        r.codeRate = rates[i + 1];
        r.transmissionMode = static_cast<std::uint32_t>(i % 3);
        r.guardInterval = static_cast<std::uint32_t>(3 - i);
        r.spectralInversion = static_cast<std::uint32_t>(i % 2);
        r.bandWidth = static_cast<std::uint32_t>(i);
        cases.push_back(isdbtCase("case " + std::to_string(i), r));
    }
    return cases;
}

ModulationCase atscCase(const std::string& name, ATSCMODULATION r)
{
    // Bits 4 and 8 are always set, bits 10 and 14 follow byte4 and byte5, and bits 0, 18 and 22 of
    // the mask must be clear; the inverted case gives 0x510.
    const std::uint32_t mode = (1u << 4) | (1u << 8) | bits(r.byte4, 10) | bits(r.byte5, 14);
    const std::uint32_t modeMask = maskOf(0) | maskOf(4) | maskOf(8) | maskOf(10) | maskOf(14) | maskOf(18) | maskOf(22);
    return {name, bytesOf(r), {{272, maskOf(0), bits(r.spectralInversion, 0)}, {8, modeMask, mode}}};
}

std::vector<ModulationCase> atscCases()
{
    ATSCMODULATION plain{};
    ATSCMODULATION inverted{};
    inverted.spectralInversion = 1;
    inverted.byte4 = 1;
    ATSCMODULATION other{};
    other.byte5 = 1;
    return {atscCase("normal", plain), atscCase("inverted", inverted), atscCase("byte 5", other)};
}

ModulationCase cableCase(const std::string& name, CABLEMODULATION r)
{
    // The record's interleaver is an index into this table, so interleaver 12 expects 15 and 9
    // expects 5.
    const std::uint32_t interleavers[13] = {0, 2, 4, 6, 8, 10, 12, 14, 3, 5, 7, 9, 15};
    const std::uint32_t modeMask = maskOf(0) | maskOf(4) | maskOf(8) | maskOf(10) | maskOf(14) | maskOf(18) | maskOf(22);
    // The same mode mask as ATSC, but with bits 10 and 14 always clear; the modulation register
    // gets the record's code minus one.
    return {name,
            bytesOf(r),
            {{8, modeMask, (1u << 4) | (1u << 8)},
             {260, maskOf(16, 2), bits(r.rollOff, 16, 2)},
             {268, 0xFFFFFFFF, wordOf(r.symbolRate, 66000000, 0xFFFFFFFFu)},
             {272, maskOf(0), bits(r.spectralInversion, 0)},
             {392, 0xFFFFFFFF, r.annexB},
             {396, 0xFFFFFFFF, r.modulation - 1},
             {400, 0xFFFFFFFF, interleavers[r.interleaver]}}};
}

// The standard values 0, 1, 2 and 4 exercise each annex and the free mode, each with its own
// symbol rate.
std::vector<ModulationCase> cableCases()
{
    CABLEMODULATION a{};
    a.symbolRate = 6900000, a.modulation = 3, a.rollOff = 2, a.interleaver = 12, a.standard = 0;
    CABLEMODULATION b{};
    b.annexB = 1, b.symbolRate = 5360537, b.modulation = 5, b.rollOff = 0, b.interleaver = 9, b.standard = 1;
    CABLEMODULATION c{};
    c.symbolRate = 5309734, c.modulation = 3, c.rollOff = 1, c.interleaver = 12, c.spectralInversion = 1, c.standard = 2;
    CABLEMODULATION free{};
    free.annexB = 1, free.symbolRate = 10000000, free.modulation = 1, free.rollOff = 3, free.interleaver = 8;
    free.standard = 4;
    return {cableCase("annex A QAM 64", a), cableCase("annex B QAM 256 I16/J8", b), cableCase("annex C inverted", c),
            cableCase("free mode", free)};
}

ModulationCase satCase(const std::string& name, SATMODULATION r)
{
    // Each record code maps to the core's value; map::at throws on a code that is not listed.
    const std::map<std::uint32_t, std::uint32_t> modulation{{0, 0}, {9, 1}, {10, 2}, {11, 3}, {1, 4}};
    const std::map<std::uint32_t, std::uint32_t> rate{{10, 0}, {11, 1}, {12, 2}, {1, 3}, {13, 4}, {2, 5},
                                                      {3, 6},  {4, 7},  {5, 8},  {7, 9}, {8, 10}, {14, 11}};
    const std::map<std::uint32_t, std::uint32_t> rollOff{{6, 0}, {5, 1}, {4, 2}};
    const std::uint32_t m = modulation.at(r.modulation);
    const std::uint32_t c = rate.at(r.codeRate);
    const std::uint32_t ro = rollOff.at(r.rollOff);
    ModulationCase result{name, bytesOf(r), {}};
    auto& f = result.fields;
    // Register 8 bits 4..5 take the standard and bits 6..7 the roll-off code; for roll-off 6 the
    // code is 0.
    f.push_back({8, maskOf(4, 4), bits(r.standard, 4, 2) | bits(ro, 6, 2)});
    f.push_back({12, 0xFFFFFFFF, wordOf(r.symbolRate, 100000000, 1u << 31)});
    // Bit 0 is the inverse of the record's plScrambling: set when scrambling is off.
    f.push_back({24, maskOf(0, 2), bits(r.plScrambling ? 0 : 1, 0) | bits(r.dummyFrames, 1)});
    f.push_back({28, 0xFFFFFFFF, r.plScramblingCode});
    f.push_back({32, maskOf(0), bits(r.spectralInversion, 0)});
    // Bits 5..7 are always expected to read 7, whatever the record holds.
    f.push_back({144, maskOf(0, 2) | maskOf(3, 5), bits(ro, 0, 2) | bits(r.issyIndicator, 3) | bits(r.ccm, 4) | bits(7, 5, 3)});
    f.push_back({148, 0xFFFFFFFF, 0});
    f.push_back({128, maskOf(1), bits(r.issyLong, 1)});
    // A pair with no MODCOD is refused; its field value of 0 is never checked, because the test
    // skips field checks for refused records.
    if (r.standard == 2) {
        // DVB-S2 MODCOD numbers of EN 302 307.
        const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> modcod{
            {{0, 0}, 1},   {{0, 1}, 2},   {{0, 2}, 3},   {{0, 3}, 4},   {{0, 4}, 5},   {{0, 5}, 6},
            {{0, 6}, 7},   {{0, 7}, 8},   {{0, 8}, 9},   {{0, 10}, 10}, {{0, 11}, 11}, {{1, 4}, 12},
            {{1, 5}, 13},  {{1, 6}, 14},  {{1, 8}, 15},  {{1, 10}, 16}, {{1, 11}, 17}, {{2, 5}, 18},
            {{2, 6}, 19},  {{2, 7}, 20},  {{2, 8}, 21},  {{2, 10}, 22}, {{2, 11}, 23}, {{3, 6}, 24},
            {{3, 7}, 25},  {{3, 8}, 26},  {{3, 10}, 27}, {{3, 11}, 28}};
        const auto found = modcod.find({m, c});
        result.accepted = found != modcod.end();
        // The mask 0x3D with the value 0x11 means bit 0 set and 4 in the field at bits 2..5.
        f.push_back({128, maskOf(0) | maskOf(2, 4), bits(1, 0) | bits(1, 4)});
        f.push_back({136, 0xFFFFFFFF, result.accepted ? found->second : 0});
        f.push_back({140, 0xFFFFFFFF, bits(r.pilots, 0) | bits(r.shortFrame, 1)});
        f.push_back({144, maskOf(2), bits(r.nullPacketDeletion, 2)});
    } else {
        // DVB-S and DSNG: the rate code table of the core.
        const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> codes{
            {{0, 3}, 0}, {{0, 5}, 1}, {{0, 6}, 2}, {{0, 8}, 3}, {{0, 9}, 4}, {{1, 5}, 8},
            {{1, 8}, 10}, {{1, 10}, 11}, {{4, 6}, 12}, {{4, 9}, 13}};
        // An unlisted pair is refused here too, as the QPSK 1/4 case shows.
        const auto found = codes.find({m, c});
        result.accepted = found != codes.end();
        f.push_back({16, 0xFFFFFFFF, result.accepted ? found->second : 0});
    }
    return result;
}

std::vector<ModulationCase> satCases()
{
    // Shared defaults for every satellite case; each case then changes only what it tests.
    const auto make = [](std::uint32_t standard, std::uint32_t modulation, std::uint32_t rate, std::uint32_t rollOff) {
        SATMODULATION r{};
        r.standard = standard, r.modulation = modulation, r.codeRate = rate, r.rollOff = rollOff, r.field16 = 3;
        r.symbolRate = 27500000, r.plScramblingCode = 131072, r.plScrambling = 1, r.ccm = 1;
        return r;
    };
    SATMODULATION s = make(0, 0, 3, 6);
    SATMODULATION dsng16 = make(1, 1, 7, 5);
    dsng16.symbolRate = 8000000, dsng16.spectralInversion = 1;
    SATMODULATION dsng8 = make(1, 9, 2, 6);
    SATMODULATION s2 = make(2, 9, 13, 4);
    s2.pilots = 1, s2.nullPacketDeletion = 1, s2.issyIndicator = 1, s2.issyLong = 1, s2.dummyFrames = 1;
    s2.plScrambling = 0, s2.symbolRate = 45000000, s2.plScramblingCode = 262143;
    SATMODULATION s2apsk = make(2, 11, 14, 5);
    s2apsk.shortFrame = 1;
    SATMODULATION s2quarter = make(2, 0, 10, 6);
    SATMODULATION noCode = make(0, 0, 10, 6);   // DVB-S has no QPSK 1/4
    SATMODULATION noModcod = make(2, 0, 7, 6);  // DVB-S2 has no QPSK 7/8
    return {satCase("DVB-S QPSK 3/4", s),           satCase("DSNG 16QAM 7/8", dsng16),
            satCase("DSNG 8PSK 2/3", dsng8),        satCase("DVB-S2 8PSK 3/5 pilots", s2),
            satCase("DVB-S2 32APSK 9/10 short", s2apsk), satCase("DVB-S2 QPSK 1/4", s2quarter),
            satCase("DVB-S QPSK 1/4", noCode),      satCase("DVB-S2 QPSK 7/8", noModcod)};
}

// Every Standard value has a case list; the empty return is reached only by a value outside the
// enumeration.
std::vector<ModulationCase> modulationCases(Standard standard)
{
    switch (standard) {
    case Standard::Atsc: return atscCases();
    case Standard::Cable: return cableCases();
    case Standard::Terrestrial: return dvbtCases();
    case Standard::Isdbt: return isdbtCases();
    case Standard::Satellite: return satCases();
    }
    return {};
}

// The register whose bit 0 holds the core while its fields change: ATSC and cable share 260,
// DVB-T/H and ISDB-T share 128, and satellite uses 8.
std::uint16_t holdRegister(Standard standard)
{
    switch (standard) {
    case Standard::Atsc:
    case Standard::Cable: return 260;
    case Standard::Terrestrial:
    case Standard::Isdbt: return 128;
    case Standard::Satellite: return 8;
    }
    return 0;
}

// The register that receives the NCO word from an output record, per standard.
std::uint16_t ncoRegister(Standard standard)
{
    switch (standard) {
    case Standard::Atsc:
    case Standard::Cable: return 276;
    case Standard::Terrestrial: return 160;
    case Standard::Isdbt: return 168;
    case Standard::Satellite: return 36;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The fixture: one board of the standard, started from factory settings.

class ProgrammingTest : public ::testing::TestWithParam<StandardBoard> {
protected:
    ProgrammingTest() : m_rig(GetParam().type, GetParam().entry) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_rig.start(error)) << error;
        m_rig.open();
        // Writing the factory defaults and then initialising means every test starts from
        // programmed factory settings and not from an empty core.
        ASSERT_TRUE(board().DvbSource(source::kFactoryDefaults, nullptr));
        ASSERT_TRUE(board().DvbSource(source::kInitialise, nullptr)) << "the factory settings are programmed";
    }

    CQVBoard& board() { return m_rig.board(); }
    qvusb::emu::EmulatedDevice& device() { return m_rig.device(); }
    Standard standard() const { return GetParam().standard; }
    bool satellite() const { return standard() == Standard::Satellite; }
    std::uint32_t core(std::uint16_t address) { return coreValue(device(), address); }
    // Puts a value straight into the emulated core's register; tests clear the write log
    // afterwards, so planted values do not count as writes.
    void plant(std::uint16_t address, std::uint32_t value)
    {
        device().withModulatorCore([&](qvusb::emu::ModulatorCore& c) { c.setValue(address, value); });
    }

    // Level range of the board: base (the top), bottom and top in tenths of a dB.
    int levelBase() const { return satellite() ? -100 : (GetParam().type == 44 ? -150 : 20); }
    // Bottoms in tenths of a dB: -45.0 for satellite, -50.0 for type 44, and -35.0 for the others.
    int levelBottom() const { return satellite() ? -450 : (GetParam().type == 44 ? -500 : -350); }

    ModulatorBoard m_rig;
};

TEST_P(ProgrammingTest, ModulationRecordsReachTheCoreFieldByFieldUnderItsHold)
{
    const std::uint16_t hold = holdRegister(standard());
    for (const ModulationCase& c : modulationCases(standard())) {
        SCOPED_TRACE(c.name);
        // Bits around the fields that the updates must keep, and bits 28..31 of the DVB-T/H frame
        // register that the band width write must clear.
        if (standard() == Standard::Terrestrial)
            plant(132, 0xF0000040);
        // Cleared for each case, so the hold checks see only the writes of this record.
        clearCoreWrites(device());
        std::vector<std::uint8_t> record = c.record;
        const BOOL applied = board().DvbSource(source::kApplyModulation, record.data());
        const auto log = coreWrites(device());
        // For a refused record only writes to the front-end control register may appear in the
        // log; no core register may be touched.
        if (!c.accepted) {
            EXPECT_FALSE(applied) << "a combination the core has no code for is refused";
            EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_FAILED);
            for (const CoreWrite& w : log)
                EXPECT_EQ(w.address, kFrontEndControl) << "nothing reaches the core";
            continue;
        }
        ASSERT_TRUE(applied);
        for (const Field& f : c.fields)
            EXPECT_EQ(core(f.address) & f.mask, f.value)
                << "register " << f.address << " mask " << std::hex << f.mask;
        std::set<std::uint16_t> registers;
        // The hold register is left out of the held set: for cable, register 260 is also a field
        // (the roll-off) yet is itself the hold.
        for (const Field& f : c.fields)
            if (f.address != hold)
                registers.insert(f.address);
        expectHeldWrites(log, hold, registers);
        expectFrontEndHeld(log);
    }
}

// ---------------------------------------------------------------------------------------------
// RF and IF output

struct OutputCase {
    // Mode 1 programs an RF frequency, mode 0 an IF; level is in tenths of a dB, and variantTwo
    // selects the front-end variant of the emulated board.
    std::string name;
    std::uint8_t mode;
    std::uint32_t rf;
    std::int32_t ifFrequency;
    std::int32_t level;
    bool variantTwo = false;
};

std::vector<OutputCase> terrestrialOutputs()
{
    return {{"RF 474 MHz", 1, 474000000, 0, -200},
            {"RF 474.25 MHz", 1, 474250000, 0, -100},
            {"RF 50 MHz, the bottom", 1, 50000000, 0, -300},
            {"RF 1000 MHz: the LO above 2^31 Hz", 1, 1000000000, 0, -50},
            {"RF 858 MHz at -40 dBm: clamped to the bottom", 1, 858000000, 0, -400},
            {"RF 600 MHz at +5 dBm: clamped to the top", 1, 600000000, 0, 50},
            {"IF 36 MHz", 0, 0, 36000000, -200},
            {"IF 70 MHz", 0, 0, 70000000, -250},
            {"IF -70 MHz", 0, 0, -70000000, -200},
            {"IF -35.5 MHz", 0, 0, -35500000, -200},
            {"RF 474 MHz on a variant-2 front end", 1, 474000000, 0, -200, true},
            {"IF 36 MHz on a variant-2 front end", 0, 0, 36000000, -200, true}};
}

std::vector<OutputCase> satelliteOutputs()
{
    return {{"RF 950 MHz", 1, 950000000, 0, -200},
            {"RF 1600 MHz: high band", 1, 1600000000, 0, -300},
            {"RF 1550 MHz: high-band trim, low-band flag", 1, 1550000000, 0, -150},
            {"RF 2150 MHz: above 2^31 Hz", 1, 2150000000u, 0, -100},
            {"RF 1200.3 MHz at -60 dBm: clamped", 1, 1200300000, 0, -600},
            {"IF 100 MHz", 0, 0, 100000000, -200},
            {"IF -50 MHz", 0, 0, -50000000, -200},
            {"RF 1600 MHz on a variant-2 front end", 1, 1600000000, 0, -300, true}};
}

TEST_P(ProgrammingTest, OutputRecordsProgramTheFrontEndAndTheNco)
{
    // The terrestrial factory calibration moves the first IF up by 3 MHz; the satellite path has
    // none.
    const std::int64_t saw = satellite() ? 0 : 3000000; // factory calibration
    const std::uint32_t tuned = 40;                      // where the emulated IF stage settles
    for (const OutputCase& c : satellite() ? satelliteOutputs() : terrestrialOutputs()) {
        SCOPED_TRACE(c.name);
        device().withModulatorCore([&](qvusb::emu::ModulatorCore& core) {
            // Both are set before every case, because a variant-2 case would otherwise leave its
            // front end in place for the next case.
            core.setFrontEndVariant(c.variantTwo ? 2 : 0);
            core.setIfStageTunedValue(tuned);
        });
        clearCoreWrites(device());
        RFIFOUTPUT record{};
        record.mode = c.mode;
        record.rfFrequency = c.rf;
        record.ifFrequency = c.ifFrequency;
        record.level = c.level;
        ASSERT_TRUE(board().DvbSource(source::kApplyOutput, &record)) << board().GetDVBSourceErrorString();
        const auto log = coreWrites(device());
        expectFrontEndHeld(log);
        expectHeldWrites(log, holdRegister(standard()), {ncoRegister(standard())});

        // Where the IF lands: the LO mixes the first IF (or the satellite IF) to the RF.
        std::int64_t ifFrequency = c.ifFrequency;
        if (c.mode == 1) {
            // The LO is rounded down to whole MHz: satellite 950 MHz gives 1050.5 MHz, so LO 1050
            // MHz and IF -100 MHz; terrestrial 474 MHz gives 1697.5 MHz, so LO 1697 MHz and IF
            // 1293 - 1697 + 474 = 70 MHz.
            const std::int64_t lo = satellite() ? (c.rf + 100500000LL) / 1000000 * 1000000
                                                : (saw + c.rf + 1220500000LL) / 1000000 * 1000000;
            ifFrequency = satellite() ? c.rf - lo : 1290000000LL + saw - lo + c.rf;
            EXPECT_EQ(core(0x701), loReferenceFor(lo));
            EXPECT_EQ(core(0x700), loDividerFor(lo));
            EXPECT_EQ(core(0x702) & 0x14u, 0x10u) << "LO running and powered";
            if (!satellite()) {
                // Register 0x303 holds the first IF in whole MHz: 1290 + 3 = 1293 with the factory
                // offset.
                EXPECT_EQ(core(0x303), static_cast<std::uint32_t>((1290000000LL + saw) / 1000000));
                EXPECT_EQ(core(0x306), 13u);
                EXPECT_EQ(core(0x302) & 1u, 1u);
            } else {
                // The satellite high-band flag is set only above 1550 MHz, so the 1550 MHz case
                // expects it clear.
                EXPECT_EQ((core(kFrontEndControl) >> 1) & 1u, c.rf > 1550000000u ? 1u : 0u);
            }
        } else {
            EXPECT_EQ(core(0x702) & 0x04u, 0x04u) << "LO powered down";
            if (!satellite()) {
                EXPECT_EQ(core(0x302) & 1u, 0u) << "synthesizer 0 off";
            }
        }
        // bandFor picks the band for the IF from the separate arithmetic; asserting it stops a
        // case that has no band before its fields are dereferenced.
        const auto band = bandFor(ifFrequency, satellite(), c.variantTwo);
        ASSERT_TRUE(band.has_value()) << ifFrequency;
        EXPECT_EQ(core(0x201), (band->bandCode | (band->filter << 4)) << 2);
        EXPECT_EQ(core(0x209), (((((1u << 2) | band->stageB) << 2) | band->stageA) << 3) | band->stageC);
        EXPECT_EQ(core(0x20A), band->stageD);
        // A variant-2 front end starts from the band's tuningStart, and the others from one below
        // the settled value, 39.
        EXPECT_EQ(core(0x208), band->stageE | ((c.variantTwo ? band->tuningStart : tuned - 1) << 2));
        EXPECT_EQ((core(kFrontEndControl) >> 2) & 1u, band->flag);
        // The NCO word covers only what is left of the IF above the chosen band's base.
        EXPECT_EQ(core(ncoRegister(standard())), ncoWord(ifFrequency - band->base, satellite()));

        // A satellite IF output is expected at -45.0 dB, the bottom of its range, whatever level
        // the record asks for.
        const int level = satellite() && c.mode == 0 ? -450 : c.level;
        const int top = satellite() ? -100 : levelBase();
        EXPECT_EQ(core(0x500), attenuatorFor(level, levelBase(), levelBottom(), top));

        // Read back: locked, where it went, and what was set.
        RFIFOUTPUT back{};
        ASSERT_TRUE(board().DvbSource(source::kReadOutput, &back));
        EXPECT_EQ(back.rfFrequency, c.mode == 1 ? c.rf : 0u);
        // The IF reads back as a magnitude: the satellite 950 MHz case reports 100 MHz, not -100.
        EXPECT_EQ(back.ifFrequency, std::abs(static_cast<std::int32_t>(ifFrequency)));
        EXPECT_EQ(back.mode, c.mode);
        EXPECT_EQ(back.level, std::clamp(level, levelBottom(), top));
        // Lock status reads 1 only for RF outputs, and not on a variant-2 terrestrial front end.
        const bool tuningReported = satellite() || !c.variantTwo;
        EXPECT_EQ(back.status, c.mode == 1 && tuningReported ? 1 : 0);
    }
}

TEST_P(ProgrammingTest, AnOutputOutsideTheRangeOrTheBandsIsRefused)
{
    struct Refused {
        std::uint8_t mode;
        std::uint32_t rf;
        std::int32_t ifFrequency;
        bool touchesNothing;
    };
    // RF just outside either end of the range is refused before any write, while an IF that fits
    // no band (75 MHz satellite, 60 MHz terrestrial) may write first and then leaves IF2 at 0.
    const std::vector<Refused> cases =
        satellite() ? std::vector<Refused>{{1, 940000000, 0, true}, {1, 2160000000u, 0, true}, {0, 0, 75000000, false}}
                    : std::vector<Refused>{{1, 49000000, 0, true}, {1, 1100000000, 0, true}, {0, 0, 60000000, false}};
    for (const Refused& c : cases) {
        SCOPED_TRACE(std::to_string(c.rf) + " " + std::to_string(c.ifFrequency));
        clearCoreWrites(device());
        RFIFOUTPUT record{};
        record.mode = c.mode;
        record.rfFrequency = c.rf;
        record.ifFrequency = c.ifFrequency;
        record.level = -200;
        EXPECT_FALSE(board().DvbSource(source::kApplyOutput, &record));
        EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_FAILED);
        if (c.touchesNothing) {
            EXPECT_TRUE(coreWrites(device()).empty());
        }
        RFIFOUTPUT back{};
        ASSERT_TRUE(board().DvbSource(source::kReadOutput, &back));
        if (!c.touchesNothing) {
            EXPECT_EQ(back.ifFrequency, 0) << "no band matched: IF2 is 0";
        }
    }
}

TEST_P(ProgrammingTest, ASynthesizerThatDoesNotLockFailsTheOutputAndIsSwitchedOff)
{
    // With the LO never locking, the output fails and the LO must be left powered down, with
    // status 0 on read back.
    device().faults().neverLockLo(true);
    RFIFOUTPUT record{};
    record.mode = 1;
    record.rfFrequency = satellite() ? 1200000000 : 474000000;
    record.level = -200;
    EXPECT_FALSE(board().DvbSource(source::kApplyOutput, &record));
    EXPECT_EQ(core(0x702) & 0x04u, 0x04u) << "LO powered down";
    if (!satellite()) {
        EXPECT_EQ(core(0x302) & 1u, 0u) << "synthesizer 0 off";
    }
    RFIFOUTPUT back{};
    ASSERT_TRUE(board().DvbSource(source::kReadOutput, &back));
    EXPECT_EQ(back.status, 0);
}

// ---------------------------------------------------------------------------------------------
// Level and frequency on their own

TEST_P(ProgrammingTest, LevelsGoStraightToTheAttenuatorClampedIntoTheRange)
{
    const int top = levelBase();
    // The levels cover the top, both clamped ends, values just around 31.5 dB below the top, and a
    // few fixed levels that fall inside or outside each board's range.
    const std::vector<int> levels = {top,      top - 5,   top - 315, top - 316, top - 320, levelBottom(),
                                     levelBottom() - 100, top + 100, -400,     -150,      -500, -200};
    for (const int level : levels) {
        SCOPED_TRACE(level);
        clearCoreWrites(device());
        std::int32_t record = level;
        ASSERT_TRUE(board().DvbSource(source::kSetLevel, &record));
        EXPECT_EQ(core(0x500), attenuatorFor(level, levelBase(), levelBottom(), top));
        const auto log = coreWrites(device());
        ASSERT_EQ(log.size(), 1u) << "one write, no hold";
        EXPECT_EQ(log[0].address, 0x500);
    }
}

TEST_P(ProgrammingTest, FrequencyOnlyMovesTheSynthesizersAndKeepsTheNco)
{
    const std::uint16_t nco = ncoRegister(standard());
    // The NCO word and the band select are taken once before the loop: no frequency step may
    // change either.
    const std::uint32_t before = core(nco);
    const std::uint32_t bandSelect = core(0x201);
    const std::vector<std::uint32_t> frequencies = satellite()
                                                       ? std::vector<std::uint32_t>{2150000000u, 1000000000, 1700000000}
                                                       : std::vector<std::uint32_t>{1000000000, 474000000, 51000000};
    for (const std::uint32_t rf : frequencies) {
        SCOPED_TRACE(rf);
        clearCoreWrites(device());
        std::uint32_t record = rf;
        ASSERT_TRUE(board().DvbSource(source::kSetFrequency, &record));
        // Same rounding as for output records: satellite 2150 MHz gives LO 2250 MHz; terrestrial
        // 51 MHz gives 1274.5 MHz and so LO 1274 MHz.
        const std::int64_t lo = satellite() ? (rf + 100500000LL) / 1000000 * 1000000
                                            : (3000000LL + rf + 1220500000LL) / 1000000 * 1000000;
        EXPECT_EQ(core(0x700), loDividerFor(lo));
        EXPECT_EQ(core(0x701), loReferenceFor(lo));
        EXPECT_EQ(core(nco), before);
        EXPECT_EQ(core(0x201), bandSelect);
        for (const CoreWrite& w : coreWrites(device())) {
            if (w.address == kFrontEndControl) {
                EXPECT_EQ(w.value & 1u, 0u) << "no hold around a frequency step";
            }
        }
        if (satellite()) {
            EXPECT_EQ((core(kFrontEndControl) >> 1) & 1u, rf > 1550000000u ? 1u : 0u);
        }
        RFIFOUTPUT back{};
        ASSERT_TRUE(board().DvbSource(source::kReadOutput, &back));
        EXPECT_EQ(back.rfFrequency, rf);
    }
}

// ---------------------------------------------------------------------------------------------
// Calibration

TEST_P(ProgrammingTest, CalibrationReachesTheTrimRegistersAndTheSawOffsetMovesTheFirstIf)
{
    // Gain 700 splits as 700 in 0x20B and 700 >> 8 = 2 in the low bits of 0x20C; offset -300 gives
    // 300 in 0x20D and 1 | 0x80 in 0x20E, with the planted 0x1C kept and the planted 0x60 cleared,
    // giving 0x9D.
    CALIBRATION c{};
    c.iGain = 700;
    c.qGain = 260;
    c.iOffsetLow = -300;
    c.qOffsetLow = 5;
    c.iOffsetHigh = 1000;
    c.qOffsetHigh = -1;
    // For terrestrial boards, -2 MHz replaces the factory 3 MHz: the first IF becomes 1290 - 2 =
    // 1288 MHz, not 1291 MHz.
    c.sawOffset = satellite() ? 0 : -2000000;
    // The satellite output is first moved to 1800 MHz, so the calibration must apply the high-band
    // offset pair.
    if (satellite()) {
        RFIFOUTPUT high{};
        high.mode = 1;
        high.rfFrequency = 1800000000;
        high.level = -200;
        ASSERT_TRUE(board().DvbSource(source::kApplyOutput, &high));
    }
    plant(0x20C, 0xF0);
    plant(0x20E, 0x1C | 0x60);
    clearCoreWrites(device());
    ASSERT_TRUE(board().DvbSource(source::kApplyCalibration, &c));
    const auto log = coreWrites(device());
    if (!satellite())
        expectFrontEndHeld(log);

    EXPECT_EQ(core(0x20B), 700u);
    EXPECT_EQ(core(0x20C), 0xF0u | (700u >> 8)) << "only bits 0..1 are the gain's";
    EXPECT_EQ(core(0x20F), 260u);
    EXPECT_EQ(core(0x210) & 3u, 260u >> 8);
    // The satellite output is in its high band: the high-band pair.
    const std::int16_t i = satellite() ? c.iOffsetHigh : c.iOffsetLow;
    const std::int16_t q = satellite() ? c.qOffsetHigh : c.qOffsetLow;
    EXPECT_EQ(core(0x20D), static_cast<std::uint32_t>(std::abs(i)));
    EXPECT_EQ(core(0x20E), 0x1Cu | (std::abs(i) >> 8) | (i < 0 ? 0x80u : 0u)) << "bits 2..4 kept, 5..6 cleared";
    EXPECT_EQ(core(0x211), static_cast<std::uint32_t>(std::abs(q)));
    EXPECT_EQ(core(0x212) & 0xE3u, (std::abs(q) >> 8) | (q < 0 ? 0x80u : 0u));
    if (!satellite()) {
        // The stored output is programmed again around the new first IF.
        EXPECT_EQ(core(0x303), (1290000000u - 2000000u) / 1000000u);
    }

    // Values the trim registers cannot take are refused, not cut.
    CALIBRATION wild = c;
    // A gain of 1500 is refused by both the apply and the store commands, and neither writes to
    // the core.
    wild.iGain = 1500;
    clearCoreWrites(device());
    EXPECT_FALSE(board().DvbSource(source::kApplyCalibration, &wild));
    EXPECT_FALSE(board().DvbSource(source::kStoreCalibration, &wild));
    EXPECT_TRUE(coreWrites(device()).empty());
}

// ---------------------------------------------------------------------------------------------
// Initialisation from the stored blocks

TEST_P(ProgrammingTest, InitialiseProgramsEveryStoredGroupAfterAPowerCycle)
{
    // Takes the first accepted modulation case of the standard so that the stored record is one
    // the core can program.
    const ModulationCase m = [&] {
        for (const ModulationCase& c : modulationCases(standard()))
            if (c.accepted)
                return c;
        return ModulationCase{};
    }();
    std::vector<std::uint8_t> record = m.record;
    ASSERT_TRUE(board().DvbSource(source::kStoreModulation, record.data()));
    RFIFOUTPUT output{};
    output.mode = 1;
    output.rfFrequency = satellite() ? 1600000000 : 474000000;
    output.level = levelBase() - 100;
    ASSERT_TRUE(board().DvbSource(source::kStoreOutput, &output));

    std::string error;
    // After the power cycle the core holds nothing, so every field checked below must come from
    // the stored blocks that the initialisation reads back.
    m_rig.powerCycle(error);
    EXPECT_EQ(core(0x700), 0u) << "a new FPGA configuration holds nothing";
    clearCoreWrites(device());
    ASSERT_TRUE(board().DvbSource(source::kInitialise, nullptr));
    for (const Field& f : m.fields) {
        if (f.address == 132 && f.mask == maskOf(6))
            continue; // the planted bit is not there after a power cycle
        EXPECT_EQ(core(f.address) & f.mask, f.value) << "register " << f.address;
    }
    const std::int64_t saw = satellite() ? 0 : 3000000;
    // Satellite 1600 MHz gives LO 1700 MHz and IF -100 MHz; terrestrial 474 MHz gives IF 70 MHz as
    // in the output test.
    const std::int64_t lo = satellite() ? (output.rfFrequency + 100500000LL) / 1000000 * 1000000
                                        : (saw + output.rfFrequency + 1220500000LL) / 1000000 * 1000000;
    EXPECT_EQ(core(0x700), loDividerFor(lo));
    const std::int64_t ifFrequency =
        satellite() ? output.rfFrequency - lo : 1290000000LL + saw - lo + output.rfFrequency;
    const auto band = bandFor(ifFrequency, satellite(), false);
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(core(ncoRegister(standard())), ncoWord(ifFrequency - band->base, satellite()));
    EXPECT_EQ(core(0x500), attenuatorFor(output.level, levelBase(), levelBottom(), levelBase()));
    const auto log = coreWrites(device());
    expectFrontEndHeld(log);
}

// ---------------------------------------------------------------------------------------------
// Status word, RF bitrate, and the commands of one source only

struct StatusCase {
    std::string name;
    // Register values planted before the command; writtenBack lists the exact writes the command
    // must make, and rateRegister is the register the RF bitrate is read from.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> planted;
    std::uint32_t status;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> writtenBack; // in this order, nothing else
    std::uint16_t rateRegister;
};

std::vector<StatusCase> statusCases(Standard standard)
{
    switch (standard) {
    case Standard::Terrestrial:
        // 128 bits 1, 2, 4, 6 set: status bits 8, 10, 9, 14; bits 1..4 written back set.
        return {{"DVB-T/H", {{12, 0x1A5}, {128, 0x56}}, 0xA5 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 14, {{128, 0x5E}}, 24}};
    // The same planted 0x1A5 gives status 0xA5 for cable but 0x5 for ATSC and ISDB-T, and only
    // ISDB-T writes back (6 to register 12).
    case Standard::Cable: return {{"DVB-C", {{12, 0x1A5}}, 0xA5, {}, 24}};
    case Standard::Atsc: return {{"ATSC", {{12, 0x1A5}}, 0x5, {}, 24}};
    case Standard::Isdbt: return {{"ISDB-T", {{12, 0x1A5}}, 0x5, {{12, 6}}, 24}};
    case Standard::Satellite:
        // Register bits 0, 3, 2, 1 become status bits 0..3.
        return {{"DVB-S", {{8, 0x00}, {20, 0x10A}}, 0xA, {{20, 0x10A}}, 108},
                {"DVB-S, in sync", {{8, 0x00}, {20, 0x5}}, 0x5, {{20, 0x4}}, 108},
                {"DVB-S2", {{8, 0x20}, {132, 0x9}}, 0x3, {{132, 0x0}}, 156}};
    }
    return {};
}

TEST_P(ProgrammingTest, TheStatusWordAndTheRfBitrateComeFromTheStandardsRegisters)
{
    for (const StatusCase& c : statusCases(standard())) {
        SCOPED_TRACE(c.name);
        for (const auto& [address, value] : c.planted)
            plant(address, value);
        // The same bitrate is planted for every standard; only the register differs, so the
        // readback shows the right register was used.
        plant(c.rateRegister, 31668449);
        clearCoreWrites(device());
        // Preset to all ones, so a command that left the word untouched would not pass as a valid
        // status.
        std::uint32_t status = 0xFFFFFFFF;
        ASSERT_TRUE(board().DvbSource(source::kCoreStatus, &status));
        EXPECT_EQ(status, c.status);
        const auto log = coreWrites(device());
        ASSERT_EQ(log.size(), c.writtenBack.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].address, c.writtenBack[i].first);
            EXPECT_EQ(log[i].value, c.writtenBack[i].second);
        }
        EXPECT_EQ(board().GetDVBSOurceRfBitrate(), 31668449u);
    }
}

TEST_P(ProgrammingTest, TheCoreWordsOfTheTerrestrialSourceAndNoOtherSource)
{
    plant(0x801, 0x12345678);
    plant(0x802, 0x9ABCDEF0);
    std::uint32_t words[2] = {};
    const BOOL read = board().DvbSource(source::kReadCoreWords, words);
    // Every other source refuses the command with DVBSOURCE_FAILED.
    if (standard() != Standard::Terrestrial) {
        EXPECT_FALSE(read);
        EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_FAILED);
        return;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(words[0], 0x12345678u);
    EXPECT_EQ(words[1], 0x9ABCDEF0u);
}

TEST_P(ProgrammingTest, DirectCalibrationOfTheSatelliteSourceAndNoOtherSource)
{
    struct Case {
        std::uint32_t standardBits; // register 8 bits 4..5
        std::uint8_t a, b, c, d;
        std::vector<Field> fields;
    };
    const std::vector<Case> cases = {
        {0x00, 1, 1, 1, 0, {{32, maskOf(4), bits(1, 4)}, {16, maskOf(4), bits(1, 4)}}},
        {0x10, 0, 1, 0, 1, {{32, maskOf(4), 0}, {16, maskOf(4), 0}}},
        {0x20, 1, 0, 1, 1, {{32, maskOf(4), bits(1, 4)}, {24, maskOf(2, 2), bits(2, 2, 2)}, {128, maskOf(3), bits(1, 3)}}},
        {0x20, 0, 1, 0, 1, {{32, maskOf(4), 0}, {24, maskOf(2, 2), bits(3, 2, 2)}, {128, maskOf(3), 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.standardBits) + " " + std::to_string(c.a) + std::to_string(c.b) +
                     std::to_string(c.c) + std::to_string(c.d));
        // Clears register 8 bits 0, 4 and 5, then sets the standard bits of the case.
        plant(8, (core(8) & ~0x31u) | c.standardBits);
        // Every field starts at the other value.
        plant(32, (core(32) & ~0x10u) | (c.a ? 0u : 0x10u));
        plant(16, (core(16) & ~0x10u) | (c.c ? 0u : 0x10u));
        // For DVB-S2, b and d form a two-bit value in register 24 bits 2..3: b = 0, d = 1 gives 2,
        // and b = 1, d = 1 gives 3.
        plant(24, (core(24) & ~0xCu) | ((~(c.b | c.d << 1) & 3u) << 2));
        plant(128, (core(128) & ~0x8u) | (c.c ? 0u : 0x8u));
        clearCoreWrites(device());
        DIRECTCALIBRATION record{};
        record.a = c.a;
        record.b = c.b;
        record.c = c.c;
        record.d = c.d;
        const BOOL applied = board().DvbSource(source::kDirectCalibration, &record);
        // A non-satellite source refuses the command with no write, and the test ends after the
        // first case.
        if (!satellite()) {
            EXPECT_FALSE(applied);
            EXPECT_TRUE(coreWrites(device()).empty());
            return;
        }
        ASSERT_TRUE(applied);
        for (const Field& f : c.fields)
            EXPECT_EQ(core(f.address) & f.mask, f.value) << "register " << f.address;
        expectFrontEndHeld(coreWrites(device()));
    }
}

TEST_P(ProgrammingTest, HoldAndReleaseTheFrontEnd)
{
    // Any nonzero value holds: 7 sets bit 0 just as 1 does, and 0 releases it.
    for (const std::uint32_t hold : {1u, 0u, 7u, 0u}) {
        std::uint32_t record = hold;
        ASSERT_TRUE(board().DvbSource(source::kHold, &record));
        EXPECT_EQ(core(kFrontEndControl) & 1u, hold != 0 ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, ProgrammingTest, ::testing::ValuesIn(standardBoards()), standardCaseName);

// A variant-0 board has its own level range: the worked examples.
TEST(OutputLevel, TheWorkedExamplesOfAVariantZeroBoard)
{
    // A fresh board that is only opened, with no factory defaults written; -15.0 and -50.0 dB are
    // the top and bottom of a type-44 board, and they must give attenuator words 0x40 and 58.
    ModulatorBoard rig(44, kTerrestrialEntry);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CQVBoard& board = rig.open();
    for (const auto& [level, word] : std::vector<std::pair<std::int32_t, std::uint32_t>>{{-150, 0x40}, {-500, 58}}) {
        std::int32_t record = level;
        ASSERT_TRUE(board.DvbSource(source::kSetLevel, &record));
        EXPECT_EQ(coreValue(rig.device(), 0x500), word) << level;
    }
}

} // namespace
