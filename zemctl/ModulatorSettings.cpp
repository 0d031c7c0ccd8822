/*
 * Holds a modulator's stored modulation record as raw bytes, together with its output record, and
 * turns key=value words into edits of both. Each standard has a table of fields giving the key,
 * the byte offset and width in the record, and either named choices or a numeric range. Every read
 * and write goes through those tables, least significant byte first. apply refuses duplicate keys
 * and applies the standard first, so its defaults land before the other words. Then, for cable and
 * satellite, it fits the remaining fields to what the chosen standard and modulation allow.
 * words() renders both records back as key/value text.
 */
#include "zemctl/ModulatorSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zemctl {

namespace {

// text is matched case-insensitively against a word's value; code is the number the record stores.
struct Choice {
    const char* text;
    std::uint32_t code;
};

// One field of a modulation record: a list of choices, or a number in a range.
struct Field {
    // The same string serves as the word key, the key in words() output and the name in error
    // messages.
    const char* key;
    // Byte offset into the raw record, taken with offsetof from the standard's record struct.
    std::size_t offset;
    // Number of bytes read and written at the offset; the tables use 1, 2 or 4.
    std::size_t width;
    std::vector<Choice> choices; // empty: a number
    // Inclusive range for numeric fields; it is unused when choices are given.
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    bool symbolRate = false; // a number in symbols/s, also given with a k or M suffix
    bool settable = true;    // false: the pages keep it hidden, so it is shown only
};

// Shared choice lists. The code is what gets stored, so a list's order only decides the order in
// which applyWord's error message offers the choices.
const std::vector<Choice> kOnOff = {{"off", 0}, {"on", 1}};
const std::vector<Choice> kInversion = {{"normal", 0}, {"inverted", 1}};
const std::vector<Choice> kOfdmCodeRates = {{"1/2", 1}, {"2/3", 2}, {"3/4", 3}, {"5/6", 5}, {"7/8", 7}};
// Codes here run opposite to the list order: 1/4 is 3 and 1/32 is 0.
const std::vector<Choice> kGuardIntervals = {{"1/4", 3}, {"1/8", 2}, {"1/16", 1}, {"1/32", 0}};
const std::vector<Choice> kOfdmBandWidths = {{"8MHz", 0}, {"7MHz", 1}, {"6MHz", 2}, {"5MHz", 3}};
const std::vector<Choice> kTransmissionModes = {{"2k", 0}, {"4k", 1}, {"8k", 2}};

// Cable codes.
constexpr std::uint32_t kAnnexA = 0;
constexpr std::uint32_t kAnnexB = 1;
constexpr std::uint32_t kAnnexC = 2;
constexpr std::uint32_t kDvbC = 3;
// This is the highest cable standard code; fitCable refuses a stored standard above it.
constexpr std::uint32_t kFreeMode = 4;
// These equal the codes of the qam64 and qam256 choices in the cable modulation table.
constexpr std::uint32_t kQam64 = 3;
constexpr std::uint32_t kQam256 = 5;

// Satellite codes.
constexpr std::uint32_t kDvbS = 0;
constexpr std::uint32_t kDsng = 1;
// This is the highest satellite standard code; fitSatellite refuses a stored standard above it.
constexpr std::uint32_t kDvbS2 = 2;
constexpr std::uint32_t kQpsk = 0;
// Satellite modulation codes do not follow the list order: 8psk is 9 and qam16 is 1.
constexpr std::uint32_t k8psk = 9;
constexpr std::uint32_t kSatQam16 = 1;
constexpr std::uint32_t k16apsk = 10;
constexpr std::uint32_t k32apsk = 11;

// The tables are built once as function statics and returned by reference, so pointers that
// findField hands out stay valid. Only the cable and satellite tables have a standard key.
const std::vector<Field>& fieldsOf(ModulatorKind kind)
{
    static const std::vector<Field> terrestrial = {
        {"bandwidth", offsetof(DVBTMODULATION, bandWidth), 4, kOfdmBandWidths},
        {"modulation", offsetof(DVBTMODULATION, modulation), 4, {{"qpsk", 0}, {"qam16", 1}, {"qam64", 3}}},
        {"transmission-mode", offsetof(DVBTMODULATION, transmissionMode), 4, kTransmissionModes},
        {"guard", offsetof(DVBTMODULATION, guardInterval), 4, kGuardIntervals},
        {"code-rate", offsetof(DVBTMODULATION, codeRate), 4, kOfdmCodeRates},
        {"inversion", offsetof(DVBTMODULATION, spectralInversion), 4, kInversion},
        {"time-slicing", offsetof(DVBTMODULATION, timeSlicing), 1, kOnOff},
        {"mpe-fec", offsetof(DVBTMODULATION, mpeFec), 1, kOnOff},
        {"in-depth-interleaving", offsetof(DVBTMODULATION, inDepthInterleaving), 1, kOnOff},
        {"cell-id", offsetof(DVBTMODULATION, cellId), 2, {}, 0, 65535},
    };
    static const std::vector<Field> isdbt = {
        {"bandwidth", offsetof(ISDBTMODULATION, bandWidth), 4, kOfdmBandWidths},
        {"modulation",
         offsetof(ISDBTMODULATION, modulation),
         4,
         {{"dqpsk", 12}, {"qpsk", 0}, {"qam16", 1}, {"qam64", 3}}},
        {"transmission-mode", offsetof(ISDBTMODULATION, transmissionMode), 4, kTransmissionModes},
        {"guard", offsetof(ISDBTMODULATION, guardInterval), 4, kGuardIntervals},
        {"code-rate", offsetof(ISDBTMODULATION, codeRate), 4, kOfdmCodeRates},
        {"inversion", offsetof(ISDBTMODULATION, spectralInversion), 4, kInversion},
    };
    static const std::vector<Field> atsc = {
        {"inversion", offsetof(ATSCMODULATION, spectralInversion), 4, kInversion},
    };
    static const std::vector<Field> cable = {
        {"standard",
         offsetof(CABLEMODULATION, standard),
         4,
         {{"annex-a", kAnnexA}, {"annex-b", kAnnexB}, {"annex-c", kAnnexC}, {"dvb-c", kDvbC}, {"free", kFreeMode}}},
        {"modulation",
         offsetof(CABLEMODULATION, modulation),
         4,
         {{"qam16", 1}, {"qam32", 2}, {"qam64", 3}, {"qam128", 4}, {"qam256", 5}}},
        {"symbol-rate", offsetof(CABLEMODULATION, symbolRate), 4, {}, 1, 10'000'000, true},
        {"interleaver",
         offsetof(CABLEMODULATION, interleaver),
         4,
         {{"I128/J1", 0}, {"I64/J2", 8}, {"I32/J4", 9}, {"I16/J8", 10}, {"I8/J16", 11}, {"I12/J17", 12}}},
        {"roll-off", offsetof(CABLEMODULATION, rollOff), 4, {{"12%", 0}, {"13%", 1}, {"15%", 2}, {"18%", 3}}},
        {"inversion", offsetof(CABLEMODULATION, spectralInversion), 4, kInversion},
        {"annex-b-mode", offsetof(CABLEMODULATION, annexB), 4, kOnOff},
    };
    static const std::vector<Field> satellite = {
        {"standard", offsetof(SATMODULATION, standard), 4, {{"dvb-s", kDvbS}, {"dsng", kDsng}, {"dvb-s2", kDvbS2}}},
        {"modulation",
         offsetof(SATMODULATION, modulation),
         4,
         {{"qpsk", kQpsk}, {"8psk", k8psk}, {"qam16", kSatQam16}, {"16apsk", k16apsk}, {"32apsk", k32apsk}}},
        {"code-rate",
         offsetof(SATMODULATION, codeRate),
         4,
         {{"1/4", 10},
          {"1/3", 11},
          {"2/5", 12},
          {"1/2", 1},
          {"3/5", 13},
          {"2/3", 2},
          {"3/4", 3},
          {"4/5", 4},
          {"5/6", 5},
          {"7/8", 7},
          {"8/9", 8},
          {"9/10", 14}}},
        {"roll-off", offsetof(SATMODULATION, rollOff), 4, {{"20%", 4}, {"25%", 5}, {"35%", 6}}},
        {"symbol-rate", offsetof(SATMODULATION, symbolRate), 4, {}, 1'000'000, 45'000'000, true},
        {"inversion", offsetof(SATMODULATION, spectralInversion), 4, kInversion},
        {"pl-scrambling", offsetof(SATMODULATION, plScrambling), 1, kOnOff},
        {"pl-scrambling-code", offsetof(SATMODULATION, plScramblingCode), 4, {}, 0, 262143},
        {"null-packet-deletion", offsetof(SATMODULATION, nullPacketDeletion), 1, kOnOff},
        {"pilots", offsetof(SATMODULATION, pilots), 1, kOnOff},
        {"issy", offsetof(SATMODULATION, issyIndicator), 1, kOnOff},
        {"issy-long", offsetof(SATMODULATION, issyLong), 1, kOnOff},
        {"ccm", offsetof(SATMODULATION, ccm), 1, kOnOff, 0, 0, false, false},
        {"short-frame", offsetof(SATMODULATION, shortFrame), 1, kOnOff, 0, 0, false, false},
        {"dummy-frames", offsetof(SATMODULATION, dummyFrames), 1, kOnOff, 0, 0, false, false},
    };
    // Satellite breaks out to the final return, so any kind not listed also gets the satellite
    // table and every path returns.
    switch (kind) {
    case ModulatorKind::Atsc:
        return atsc;
    case ModulatorKind::Cable:
        return cable;
    case ModulatorKind::Terrestrial:
        return terrestrial;
    case ModulatorKind::Isdbt:
        return isdbt;
    case ModulatorKind::Satellite:
        break;
    }
    return satellite;
}

// Output record keys, after the standard's.
constexpr const char* kOutputKeys[] = {"output", "frequency", "if-frequency", "level"};
// Satellite options the pages enable only for DVB-S2.
constexpr const char* kS2Keys[] = {"pl-scrambling", "pl-scrambling-code", "null-packet-deletion", "pilots",
                                   "issy",          "issy-long"};

// Returns a pointer into the static table, or null for a key the standard lacks, such as standard
// on a terrestrial record.
const Field* findField(ModulatorKind kind, const std::string& key)
{
    for (const Field& field : fieldsOf(kind))
        if (key == field.key)
            return &field;
    return nullptr;
}

// Assembles the field's bytes least significant first: bytes 0x34 0x12 at a width-2 field read as
// 0x1234.
std::uint32_t readField(const std::vector<std::uint8_t>& record, const Field& field)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < field.width; ++i)
        value |= std::uint32_t{record[field.offset + i]} << (8 * i);
    return value;
}

// Stores the low bytes of value in the order readField reads them; higher bits are dropped. This
// is why numeric fields are range-checked first, as with cell-id, which is limited to 65535 for
// its two bytes.
void writeField(std::vector<std::uint8_t>& record, const Field& field, std::uint32_t value)
{
    for (std::size_t i = 0; i < field.width; ++i)
        record[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Compares whole strings, ignoring case, so "QAM64" matches "qam64" but "qam6" does not. Each byte
// goes through unsigned char first because tolower is undefined for negative char values.
bool equalText(const std::string& a, const char* b)
{
    const std::size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Joins the texts with ", " in table order, e.g. "off, on".
std::string choiceList(const std::vector<Choice>& choices)
{
    std::string list;
    for (const Choice& choice : choices)
        list += (list.empty() ? "" : ", ") + std::string(choice.text);
    return list;
}

// Returns the first choice with the code, or null for a code no choice has; callers then print the
// number instead.
const char* textOf(const std::vector<Choice>& choices, std::uint32_t code)
{
    for (const Choice& choice : choices)
        if (choice.code == code)
            return choice.text;
    return nullptr;
}

// Strips a case-insensitive suffix; true when it was there.
bool stripSuffix(std::string& text, const char* suffix)
{
    // Only a suffix at the very end is removed, matched ignoring case: "474mhz" with "MHz" becomes
    // "474". Text shorter than the suffix is left alone.
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length || !equalText(text.substr(text.size() - length), suffix))
        return false;
    text.resize(text.size() - length);
    return true;
}

// A decimal number times 10^scale, exactly: "474.5" with scale 6 is 474500000. None when the
// text is no plain decimal, has more fraction digits than the scale takes, or is out of range.
std::optional<std::int64_t> scaledDecimal(const std::string& text, int scale, bool allowNegative)
{
    std::size_t at = 0;
    bool negative = false;
    // A leading minus is accepted only when allowNegative is set; a plus sign is never accepted.
    if (at < text.size() && text[at] == '-') {
        if (!allowNegative)
            return std::nullopt;
        negative = true;
        ++at;
    }
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        whole = whole * 10 + (text[at] - '0');
        // Parsing stops before the whole part passes 10^12. That keeps the whole part times 10^6,
        // the largest scale the parsers use, plus the fraction within int64.
        if (whole > 1'000'000'000'000LL)
            return std::nullopt;
    }
    int fractionDigits = 0;
    std::int64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++fractionDigits) {
            // More fraction digits than the scale holds would need rounding, so they are refused:
            // "1.5" fails with scale 0.
            if (fractionDigits == scale)
                return std::nullopt;
            fraction = fraction * 10 + (text[at] - '0');
        }
        // "5." has a dot but no fraction digits and is refused; ".5" fails the whole-digit check
        // below.
        if (fractionDigits == 0)
            return std::nullopt;
    }
    // Covers "", "-" and ".5", which have no whole digits, and leftover text such as "474M" after
    // an unknown unit.
    if (digits == 0 || at != text.size())
        return std::nullopt;
    std::int64_t value = whole;
    // Trace of "474.5" with scale 6: 474 becomes 474000000, and the fraction 5, read with one
    // digit, is padded by five more tens to 500000.
    for (int i = 0; i < scale; ++i)
        value *= 10;
    for (int i = fractionDigits; i < scale; ++i)
        fraction *= 10;
    value += fraction;
    // The sign applies to the sum, so "-36.5" with scale 6 gives -36500000.
    return negative ? -value : value;
}

// Hz, with an optional Hz, kHz or MHz unit: "474000000", "474MHz", "474.5MHz", "-36MHz".
std::optional<std::int64_t> parseFrequency(std::string text)
{
    int scale = 0;
    // MHz must be tried before Hz. Stripping Hz first would leave "474M", which scaledDecimal
    // refuses. Text with no unit is taken as Hz at scale 0.
    if (stripSuffix(text, "MHz"))
        scale = 6;
    else if (stripSuffix(text, "kHz"))
        scale = 3;
    else
        stripSuffix(text, "Hz");
    return scaledDecimal(text, scale, true);
}

// Symbols/s, with an optional k or M: "6900000", "6.9M".
std::optional<std::int64_t> parseSymbolRate(std::string text)
{
    int scale = 0;
    // Suffixes match ignoring case, so "6.9m" is also read as mega; negative rates are refused.
    if (stripSuffix(text, "M"))
        scale = 6;
    else if (stripSuffix(text, "k"))
        scale = 3;
    return scaledDecimal(text, scale, false);
}

std::string levelText(std::int32_t tenths)
{
    char text[32];
    // The sign is printed separately because the integer parts lose it between -9 and -1 tenths:
    // -5 gives 0 and 5, printed as "-0.5".
    std::snprintf(text, sizeof(text), "%s%d.%d", tenths < 0 ? "-" : "", std::abs(tenths) / 10, std::abs(tenths) % 10);
    return text;
}

bool contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool containsCode(const std::vector<std::uint32_t>& codes, std::uint32_t code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

std::optional<ModulatorKind> modulatorKindOfSource(const std::string& sourceName)
{
    // This is an exact, case-sensitive match of the description's source name. Any other name
    // yields none, which the modulator command reports as a board without a modulator.
    if (sourceName == "QVRA")
        return ModulatorKind::Atsc;
    if (sourceName == "QVRB")
        return ModulatorKind::Cable;
    if (sourceName == "QVRC")
        return ModulatorKind::Terrestrial;
    if (sourceName == "QVRD")
        return ModulatorKind::Isdbt;
    if (sourceName == "QVRE")
        return ModulatorKind::Satellite;
    return std::nullopt;
}

// On kinds whose record has no standard field, a standard= word must equal this name, ignoring
// case.
const char* modulatorKindName(ModulatorKind kind)
{
    switch (kind) {
    case ModulatorKind::Atsc:
        return "ATSC-8VSB";
    case ModulatorKind::Cable:
        return "DVB-C/J.83";
    case ModulatorKind::Terrestrial:
        return "DVB-T/H";
    case ModulatorKind::Isdbt:
        return "ISDB-T";
    case ModulatorKind::Satellite:
        break;
    }
    return "DVB-S/S2/DSNG";
}

std::optional<SettingWord> splitSettingWord(const std::string& word)
{
    // The word is split at the first "=", so the value may itself contain "=". A word without "=",
    // or with an empty key, is none, while an empty value is kept.
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    return SettingWord{word.substr(0, equals), word.substr(equals + 1)};
}

OutputLimits OutputLimits::of(const DVBSOURCEDESCRIPTION& description)
{
    OutputLimits limits;
    limits.rfMinimum = description.rfMinimum;
    limits.rfMaximum = description.rfMaximum;
    limits.levelMinimum = description.levelMinimum;
    limits.levelMaximum = description.levelMaximum;
    // A zero or negative step becomes 1, so the modulo test in applyWord never divides by zero and
    // every level in range is accepted.
    limits.levelStep = description.levelStep > 0 ? description.levelStep : 1;
    return limits;
}

ModulatorSettings::ModulatorSettings(ModulatorKind kind, std::vector<std::uint8_t> modulation, const RFIFOUTPUT& output)
    : m_kind(kind), m_modulation(std::move(modulation)), m_output(output)
{
    // The record is padded with zeros or cut to the standard's size, so every field offset in the
    // tables stays inside the vector whatever length was passed in.
    m_modulation.resize(modulationRecordSize(kind));
}

// The size of the standard's record struct; the modulator command also sizes the buffer the board
// fills with it.
std::size_t ModulatorSettings::modulationRecordSize(ModulatorKind kind)
{
    switch (kind) {
    case ModulatorKind::Atsc:
        return sizeof(ATSCMODULATION);
    case ModulatorKind::Cable:
        return sizeof(CABLEMODULATION);
    case ModulatorKind::Terrestrial:
        return sizeof(DVBTMODULATION);
    case ModulatorKind::Isdbt:
        return sizeof(ISDBTMODULATION);
    case ModulatorKind::Satellite:
        break;
    }
    return sizeof(SATMODULATION);
}

// Returns the field keys in table order, then the four output keys; these are listed when a word
// names an unknown key.
std::vector<std::string> ModulatorSettings::keys(ModulatorKind kind)
{
    std::vector<std::string> names;
    for (const Field& field : fieldsOf(kind))
        names.emplace_back(field.key);
    for (const char* key : kOutputKeys)
        names.emplace_back(key);
    return names;
}

bool ModulatorSettings::apply(const std::vector<SettingWord>& words, const OutputLimits& limits, std::string& error)
{
    // given holds each key once, and a repeated key is refused before anything changes. The list
    // also tells fitField which fields the user chose, so those are refused rather than silently
    // adjusted.
    std::vector<std::string> given;
    for (const SettingWord& word : words) {
        if (contains(given, word.key.c_str())) {
            error = word.key + " is given twice";
            return false;
        }
        given.push_back(word.key);
    }
    // A new standard brings its defaults, so it goes first and the other values on top of them.
    std::vector<SettingWord> ordered;
    for (const SettingWord& word : words)
        if (word.key == "standard")
            ordered.push_back(word);
    for (const SettingWord& word : words)
        if (word.key != "standard")
            ordered.push_back(word);
    // Stops at the first bad word. Earlier words have already changed this object, so it then
    // holds a partial edit.
    for (const SettingWord& word : ordered) {
        if (!applyWord(word, limits, error))
            return false;
    }
    // Combination fitting runs only when a modulation field changed; output-only words leave the
    // stored modulation record as it was read.
    if (m_modulationChanged) {
        // The rest of the record as the pages fill it.
        if (m_kind == ModulatorKind::Terrestrial) {
            DVBTMODULATION record{};
            std::memcpy(&record, m_modulation.data(), sizeof(record));
            record.codeRateLowPriority = 7;
            record.hierarchy = 0;
            record.byte32 = 1;
            record.byte39 = 0;
            record.byte40 = 0;
            std::memcpy(m_modulation.data(), &record, sizeof(record));
        } else if (m_kind == ModulatorKind::Atsc) {
            m_modulation[offsetof(ATSCMODULATION, byte4)] = 0;
            m_modulation[offsetof(ATSCMODULATION, byte5)] = 0;
        } else if (m_kind == ModulatorKind::Satellite) {
            SATMODULATION record{};
            std::memcpy(&record, m_modulation.data(), sizeof(record));
            record.field16 = 3;
            record.field28 = 0;
            std::memcpy(m_modulation.data(), &record, sizeof(record));
        }
        return fitCombination(given, error);
    }
    return true;
}

// Output keys edit the output record. Every other key is looked up in the standard's field table
// and written as a code into the modulation record. Each path sets its changed flag only after the
// value has passed its checks.
bool ModulatorSettings::applyWord(const SettingWord& word, const OutputLimits& limits, std::string& error)
{
    const std::string& key = word.key;
    const std::string& value = word.value;
    // Because case is ignored, output=RF and output=If work too; rf is mode 1 and if is mode 0.
    if (key == "output") {
        if (equalText(value, "rf"))
            m_output.mode = 1;
        else if (equalText(value, "if"))
            m_output.mode = 0;
        else {
            error = "output takes rf or if, not '" + value + "'";
            return false;
        }
        m_outputChanged = true;
        return true;
    }
    if (key == "frequency" || key == "if-frequency") {
        const std::optional<std::int64_t> hz = parseFrequency(value);
        if (!hz) {
            error = key + " takes a frequency in Hz, or with kHz or MHz (474MHz), not '" + value + "'";
            return false;
        }
        if (key == "frequency") {
            // The range comes from the board description through OutputLimits. The check runs on
            // the int64 before the narrowing cast, so an oversized value is refused rather than
            // wrapped.
            if (*hz < limits.rfMinimum || *hz > limits.rfMaximum) {
                error = "frequency " + std::to_string(*hz) + " Hz is outside the modulator's RF range " +
                        std::to_string(limits.rfMinimum) + " to " + std::to_string(limits.rfMaximum) + " Hz";
                return false;
            }
            m_output.rfFrequency = static_cast<std::uint32_t>(*hz);
        } else {
            // if-frequency may be negative: "-36MHz" gives -36000000. The plus or minus 500 MHz
            // limit keeps the value inside the int32 field.
            constexpr std::int64_t kIfLimit = 500'000'000;
            if (*hz < -kIfLimit || *hz > kIfLimit) {
                error = "if-frequency " + std::to_string(*hz) + " Hz is outside -500 to 500 MHz";
                return false;
            }
            m_output.ifFrequency = static_cast<std::int32_t>(*hz);
        }
        m_outputChanged = true;
        return true;
    }
    if (key == "level") {
        std::string text = value;
        // The dBm unit is optional; the value is then read in tenths, so "-20.5dBm" gives -205.
        stripSuffix(text, "dBm");
        const std::optional<std::int64_t> tenths = scaledDecimal(text, 1, true);
        if (!tenths) {
            error = "level takes dBm with at most one decimal (-20.5), not '" + value + "'";
            return false;
        }
        // The attenuator takes only whole steps inside the range; anything else would give
        // another level than the one asked for.
        if (*tenths < limits.levelMinimum || *tenths > limits.levelMaximum) {
            error = "level " + levelText(static_cast<std::int32_t>(*tenths)) +
                    " dBm is outside the modulator's range " + levelText(limits.levelMinimum) + " to " +
                    levelText(limits.levelMaximum) + " dBm";
            return false;
        }
        // Steps count from the minimum, not from zero. With a minimum of -300 tenths and a step of
        // 5, -205 is 95 above the minimum, and 95 % 5 is 0, so it is accepted; -203 is 97 above
        // and is refused.
        if ((*tenths - limits.levelMinimum) % limits.levelStep != 0) {
            error = "level " + levelText(static_cast<std::int32_t>(*tenths)) + " dBm is not a multiple of the " +
                    levelText(limits.levelStep) + " dB step";
            return false;
        }
        m_output.level = static_cast<std::int32_t>(*tenths);
        m_outputChanged = true;
        return true;
    }

    const Field* field = findField(m_kind, key);
    // Kinds without a standard field accept only their own name, so standard=dvb-t/h on a
    // terrestrial board succeeds without changing anything.
    if (key == "standard" && !field) {
        if (equalText(value, modulatorKindName(m_kind)))
            return true;
        error = std::string("this modulator is ") + modulatorKindName(m_kind) +
                "; its standard is fixed (each standard of a board is a board entry of its own)";
        return false;
    }
    // The error lists every valid key, so a misspelt key shows its alternatives.
    if (!field) {
        std::string known;
        for (const std::string& name : keys(m_kind))
            known += (known.empty() ? "" : ", ") + name;
        error = "unknown key '" + key + "' for a " + modulatorKindName(m_kind) + " modulator (keys: " + known + ")";
        return false;
    }
    if (!field->settable) {
        error = key + " is fixed by the modulator pages and cannot be set";
        return false;
    }
    std::uint32_t code = 0;
    // Choice fields take only one of their texts, ignoring case; the matched choice's code is what
    // gets written.
    if (!field->choices.empty()) {
        const Choice* found = nullptr;
        for (const Choice& choice : field->choices)
            if (equalText(value, choice.text))
                found = &choice;
        if (!found) {
            error = key + " takes " + choiceList(field->choices) + ", not '" + value + "'";
            return false;
        }
        code = found->code;
    } else {
        // Plain numeric fields take whole numbers only, at scale 0. Symbol-rate fields also take k
        // or M, so "6.9M" passes the cable range of 1 to 10000000 as 6900000.
        const std::optional<std::int64_t> number =
            field->symbolRate ? parseSymbolRate(value) : scaledDecimal(value, 0, false);
        if (!number || *number < field->minimum || *number > field->maximum) {
            error = key + " takes a whole number " + (field->symbolRate ? "of symbols/s (or with k or M) " : "") +
                    "from " + std::to_string(field->minimum) + " to " + std::to_string(field->maximum) + ", not '" +
                    value + "'";
            return false;
        }
        code = static_cast<std::uint32_t>(*number);
    }
    // Defaults load only when the standard really changes, so restating the stored standard keeps
    // the other settings. They are written before the standard field itself and before the other
    // words, which apply places after standard, so later words override them.
    if (key == "standard" && code != readField(m_modulation, *field)) {
        // A new standard brings its defaults, as on the pages.
        if (m_kind == ModulatorKind::Cable) {
            struct Defaults {
                std::uint32_t modulation, interleaver, rollOff, symbolRate, annexB;
            };
            // Holds one row per cable standard code, indexed by that code: annex-a is 0 and free
            // is 4, the only codes the standard choices allow. Row 1, annex-b, gives qam64,
            // interleaver I128/J1, roll-off 18%, 5056941 symbols/s and annex-b-mode on.
            static constexpr Defaults kDefaults[] = {{1, 12, 2, 5'000'000, 0},
                                                     {3, 0, 3, 5'056'941, 1},
                                                     {3, 12, 1, 5'000'000, 0},
                                                     {1, 12, 2, 5'000'000, 0},
                                                     {1, 0, 0, 5'000'000, 0}};
            const Defaults& defaults = kDefaults[code];
            // Copying through the struct lets the defaults be set by member name; the bytes then
            // go back into the vector whole.
            CABLEMODULATION record{};
            std::memcpy(&record, m_modulation.data(), sizeof(record));
            record.modulation = defaults.modulation;
            record.interleaver = defaults.interleaver;
            record.rollOff = defaults.rollOff;
            record.spectralInversion = 0;
            record.symbolRate = defaults.symbolRate;
            record.annexB = defaults.annexB;
            std::memcpy(m_modulation.data(), &record, sizeof(record));
        } else {
            // Only the cable and satellite tables have a standard field, so this branch is the
            // satellite one. It sets QPSK, code rate 1/2, roll-off 35%, 22500000 symbols/s and PL
            // scrambling on, with the other S2 options off.
            SATMODULATION record{};
            std::memcpy(&record, m_modulation.data(), sizeof(record));
            record.modulation = kQpsk;
            record.codeRate = 1;
            record.rollOff = 6;
            record.spectralInversion = 0;
            record.symbolRate = 22'500'000;
            record.plScramblingCode = 131072;
            record.ccm = 1;
            record.plScrambling = 1;
            record.issyIndicator = record.issyLong = record.nullPacketDeletion = 0;
            record.shortFrame = record.pilots = record.dummyFrames = 0;
            std::memcpy(m_modulation.data(), &record, sizeof(record));
        }
    }
    // For a standard change this write comes after the defaults were copied back, so the new
    // standard code is not overwritten by them.
    writeField(m_modulation, *field, code);
    m_modulationChanged = true;
    return true;
}

bool ModulatorSettings::fitCombination(const std::vector<std::string>& given, std::string& error)
{
    if (m_kind == ModulatorKind::Cable)
        return fitCable(given, error);
    if (m_kind == ModulatorKind::Satellite)
        return fitSatellite(given, error);
    // The other pages offer every combination of their lists; a stored code no list has is sent
    // back as it is, as the pages do.
    return true;
}

namespace {

// Makes the field one of `allowed`: a given value that is not is refused; one that was not given
// takes the first allowed value. `what` names the combination in the reason.
bool fitField(std::vector<std::uint8_t>& record, const Field& field, const std::vector<std::uint32_t>& allowed,
              const std::vector<std::string>& given, const std::string& what, std::string& error)
{
    // A value that is already allowed is kept, whether it was given or stored.
    const std::uint32_t code = readField(record, field);
    if (containsCode(allowed, code))
        return true;
    // Example: annex-c allows only qam64. A given qam256 is refused with "modulation qam256 is not
    // offered for the annex-c standard (offered: qam64)", while a stored qam256 that was not given
    // is replaced by qam64.
    if (contains(given, field.key)) {
        std::string offered;
        for (const std::uint32_t a : allowed) {
            // Codes without a choice text, such as symbol rates, are listed as numbers.
            const char* text = textOf(field.choices, a);
            offered += (offered.empty() ? "" : ", ") + (text ? std::string(text) : std::to_string(a));
        }
        const char* text = textOf(field.choices, code);
        error = std::string(field.key) + " " + (text ? text : std::to_string(code)) + " is not offered for " + what +
                " (offered: " + offered + ")";
        return false;
    }
    // Every list the fit functions pass is non-empty, so front() exists.
    writeField(record, field, allowed.front());
    return true;
}

std::string codeText(const Field& field, std::uint32_t code)
{
    // Falls back to the decimal code for fields or codes without a choice text.
    const char* text = textOf(field.choices, code);
    return text ? text : std::to_string(code);
}

} // namespace

bool ModulatorSettings::fitCable(const std::vector<std::string>& given, std::string& error)
{
    // All six keys exist in the cable table, so these dereferences always find a field.
    const Field& standardField = *findField(m_kind, "standard");
    const Field& modulationField = *findField(m_kind, "modulation");
    const Field& interleaverField = *findField(m_kind, "interleaver");
    const Field& rollOffField = *findField(m_kind, "roll-off");
    const Field& symbolField = *findField(m_kind, "symbol-rate");
    const Field& annexBField = *findField(m_kind, "annex-b-mode");
    const std::uint32_t standard = readField(m_modulation, standardField);
    // Only codes 0 to 4 have defaults and lists; a stored code beyond free mode stops here and
    // asks for an explicit standard= word.
    if (standard > kFreeMode) {
        error = "the stored cable standard " + std::to_string(standard) + " is none the page offers: give standard=";
        return false;
    }
    const std::string name = "the " + codeText(standardField, standard) + " standard";

    static const std::vector<std::uint32_t> kAllQam = {1, 2, 3, 4, 5};
    static const std::vector<std::uint32_t> kAllInterleavers = {0, 8, 9, 10, 11, 12};
    static const std::vector<std::uint32_t> kAllRollOffs = {0, 1, 2, 3};
    std::vector<std::uint32_t> modulations;
    // Annex A offers qam16 to qam64, annex B qam64 or qam256, and annex C qam64 only. DVB-C falls
    // into the default with free mode and offers every QAM.
    switch (standard) {
    case kAnnexA:
        modulations = {1, 2, 3};
        break;
    case kAnnexB:
        modulations = {kQam64, kQam256};
        break;
    case kAnnexC:
        modulations = {kQam64};
        break;
    default:
        modulations = kAllQam;
        break;
    }
    if (!fitField(m_modulation, modulationField, modulations, given, name, error))
        return false;
    const std::uint32_t modulation = readField(m_modulation, modulationField);
    const std::string withQam = name + " with " + codeText(modulationField, modulation);

    // The interleaver is I12/J17 unless the standard says otherwise, and the rate limit starts at
    // the annex A and DVB-C maximum.
    std::vector<std::uint32_t> interleavers = {12};
    std::vector<std::uint32_t> rollOffs;
    std::uint32_t maximumRate = 6'956'521; // 6.9565217391304355 MSymb/s
    std::optional<std::uint32_t> fixedRate;
    switch (standard) {
    case kAnnexA:
    case kDvbC:
        rollOffs = {2};
        break;
    case kAnnexB:
        // For annex B, qam64 fixes I128/J1, roll-off 18% and 5056941 symbols/s. qam256 allows
        // I128/J1 through I8/J16 with roll-off 12% and fixes 5360537 symbols/s.
        interleavers =
            modulation == kQam64 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{0, 8, 9, 10, 11};
        rollOffs = {modulation == kQam64 ? 3u : 0u};
        fixedRate = modulation == kQam64 ? 5'056'941u : 5'360'537u;
        break;
    case kAnnexC:
        rollOffs = {1};
        maximumRate = 5'309'734; // 5.3097345132743365 MSymb/s
        break;
    // Only free mode reaches this default, since annex A, B and C and DVB-C are handled above and
    // larger codes stopped earlier.
    default:
        interleavers = kAllInterleavers;
        rollOffs = kAllRollOffs;
        maximumRate = 10'000'000;
        break;
    }
    // The interleaver and roll-off lists depend on the modulation fitted just above, so the QAM
    // must be settled first.
    if (!fitField(m_modulation, interleaverField, interleavers, given, withQam, error) ||
        !fitField(m_modulation, rollOffField, rollOffs, given, withQam, error))
        return false;

    const std::uint32_t rate = readField(m_modulation, symbolField);
    // A fixed rate silently replaces a stored one but refuses a different given one: annex-b with
    // qam256 and symbol-rate=6900000 fails.
    if (fixedRate) {
        if (rate != *fixedRate && contains(given, "symbol-rate")) {
            error = "the symbol rate of " + withQam + " is fixed at " + std::to_string(*fixedRate) + " symbols/s";
            return false;
        }
        writeField(m_modulation, symbolField, *fixedRate);
    } else if (rate == 0 || rate > maximumRate) {
        error = "symbol-rate " + std::to_string(rate) + " is outside 1 to " + std::to_string(maximumRate) +
                " symbols/s of " + name;
        return false;
    }
    // The annex B box is enabled in free mode only; elsewhere the standard's default holds.
    if (standard != kFreeMode) {
        // annex-b-mode is forced to on for annex B and off for the other fixed standards; only
        // free mode keeps the stored or given value.
        const std::uint32_t annexB = standard == kAnnexB ? 1 : 0;
        if (readField(m_modulation, annexBField) != annexB && contains(given, "annex-b-mode")) {
            error = "annex-b-mode can be chosen in the free mode standard only";
            return false;
        }
        writeField(m_modulation, annexBField, annexB);
    }
    return true;
}

bool ModulatorSettings::fitSatellite(const std::vector<std::string>& given, std::string& error)
{
    // All four keys exist in the satellite table, so these dereferences always find a field.
    const Field& standardField = *findField(m_kind, "standard");
    const Field& modulationField = *findField(m_kind, "modulation");
    const Field& rateField = *findField(m_kind, "code-rate");
    const Field& rollOffField = *findField(m_kind, "roll-off");
    const std::uint32_t standard = readField(m_modulation, standardField);
    // Codes 0 to 2 are the three standards; a stored code above them stops here and asks for
    // standard=.
    if (standard > kDvbS2) {
        error =
            "the stored satellite standard " + std::to_string(standard) + " is none the page offers: give standard=";
        return false;
    }
    const std::string name = codeText(standardField, standard);

    static const std::vector<std::uint32_t> kBasicRates = {1, 2, 3, 5, 7};
    static const std::vector<std::uint32_t> kAllRollOffs = {4, 5, 6};
    // DVB-S allows QPSK only, DSNG adds 8PSK and QAM16, and DVB-S2 allows QPSK, 8PSK, 16APSK and
    // 32APSK.
    std::vector<std::uint32_t> modulations;
    if (standard == kDvbS)
        modulations = {kQpsk};
    else if (standard == kDsng)
        modulations = {kQpsk, k8psk, kSatQam16};
    else
        modulations = {kQpsk, k8psk, k16apsk, k32apsk};
    if (!fitField(m_modulation, modulationField, modulations, given, name, error))
        return false;
    const std::uint32_t modulation = readField(m_modulation, modulationField);
    const std::string withModulation = name + " with " + codeText(modulationField, modulation);

    // The defaults cover DVB-S, which gets code rates 1/2, 2/3, 3/4, 5/6 and 7/8 with all three
    // roll-offs.
    std::vector<std::uint32_t> rates = kBasicRates;
    std::vector<std::uint32_t> rollOffs = kAllRollOffs;
    // In DSNG, QPSK allows roll-off 35% only, and the others allow 25% or 35%. 8PSK takes code
    // rates 2/3, 5/6 and 8/9, and QAM16 takes 3/4 and 7/8.
    if (standard == kDsng) {
        if (modulation == kQpsk)
            rollOffs = {6};
        else
            rollOffs = {5, 6};
        if (modulation == k8psk)
            rates = {2, 5, 8};
        else if (modulation == kSatQam16)
            rates = {3, 7};
    } else if (standard == kDvbS2) {
        // In DVB-S2, QPSK takes every rate from 1/4 to 9/10 except 7/8. 8PSK starts at 3/5, 16APSK
        // at 2/3 and 32APSK at 3/4, each without 7/8.
        if (modulation == kQpsk)
            rates = {10, 11, 12, 1, 13, 2, 3, 4, 5, 8, 14};
        else if (modulation == k8psk)
            rates = {13, 2, 3, 5, 8, 14};
        else if (modulation == k16apsk)
            rates = {2, 3, 4, 5, 8, 14};
        else
            rates = {3, 4, 5, 8, 14};
    }
    // The code rate and roll-off are fitted after the modulation, because their lists depend on
    // it.
    if (!fitField(m_modulation, rateField, rates, given, withModulation, error) ||
        !fitField(m_modulation, rollOffField, rollOffs, given, withModulation, error))
        return false;
    // Outside DVB-S2, the S2-only keys are refused only when given; their stored values are left
    // as they are.
    if (standard != kDvbS2) {
        for (const char* key : kS2Keys) {
            if (contains(given, key)) {
                error = std::string(key) + " belongs to DVB-S2; the standard is " + name;
                return false;
            }
        }
    }
    return true;
}

// Lists the modulation fields in table order, followed by the four output keys, the same order
// keys() gives. A stored code with no choice text shows as "code N", so an unexpected byte stays
// visible.
std::vector<std::pair<std::string, std::string>> ModulatorSettings::words() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Field& field : fieldsOf(m_kind)) {
        const std::uint32_t code = readField(m_modulation, field);
        std::string text;
        if (field.choices.empty()) {
            text = std::to_string(code);
        } else {
            const char* name = textOf(field.choices, code);
            text = name ? name : "code " + std::to_string(code);
        }
        out.emplace_back(field.key, text);
    }
    // Any output mode other than 0 or 1 is shown as its code.
    out.emplace_back("output", m_output.mode == 1   ? "rf"
                               : m_output.mode == 0 ? "if"
                                                    : "code " + std::to_string(m_output.mode));
    out.emplace_back("frequency", std::to_string(m_output.rfFrequency));
    out.emplace_back("if-frequency", std::to_string(m_output.ifFrequency));
    // The level is kept in tenths and shown with one decimal, so -205 appears as -20.5; the
    // modulator command turns this back into a JSON number.
    out.emplace_back("level", levelText(m_output.level));
    return out;
}

} // namespace zemctl
