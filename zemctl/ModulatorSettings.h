#pragma once

// The settings of a board's modulator as `zemctl modulator` names them: KEY=VALUE words read into
// the records the station's modulator pages send (modulation record of the standard, RF/IF output
// record), checked against what those pages offer for each standard, and the records written back
// as the same words. Plain data in and out; the board is the command's business.

#include "qvapi/DvbSourceRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemctl {

// The modulator source behind a board entry, known by the name its description carries.
enum class ModulatorKind { Atsc, Cable, Terrestrial, Isdbt, Satellite };

std::optional<ModulatorKind> modulatorKindOfSource(const std::string& sourceName);
// "ATSC-8VSB", "DVB-C/J.83", "DVB-T/H", "ISDB-T", "DVB-S/S2/DSNG".
const char* modulatorKindName(ModulatorKind kind);

// One KEY=VALUE word of the command line.
struct SettingWord {
    std::string key;
    std::string value;
};

// Splits "key=value"; none when there is no '=' or the key is empty.
std::optional<SettingWord> splitSettingWord(const std::string& word);

// What the board can do, from its source description.
struct OutputLimits {
    std::uint32_t rfMinimum = 0; // Hz
    std::uint32_t rfMaximum = 0;
    std::int32_t levelMinimum = 0; // tenths of a dB
    std::int32_t levelMaximum = 0;
    std::int32_t levelStep = 1;

    static OutputLimits of(const DVBSOURCEDESCRIPTION& description);
};

// The modulation record of one standard and the output record, as read from the board's stored
// start-up settings, then changed by words.
class ModulatorSettings {
public:
    // `modulation` holds the standard's record as command 40 gave it (its size is the record's).
    ModulatorSettings(ModulatorKind kind, std::vector<std::uint8_t> modulation, const RFIFOUTPUT& output);

    // Size of the modulation record of a standard.
    static std::size_t modulationRecordSize(ModulatorKind kind);
    // Every key a standard takes, in the order `show` writes them.
    static std::vector<std::string> keys(ModulatorKind kind);

    // Applies the words as the pages do: a new standard first brings that standard's defaults,
    // then the other given values; a value the pages would not offer for the resulting
    // combination is refused, one that was not given and no longer fits takes the first value
    // that does. False with a one-line reason on the first word that cannot be taken.
    bool apply(const std::vector<SettingWord>& words, const OutputLimits& limits, std::string& error);

    bool modulationChanged() const { return m_modulationChanged; }
    bool outputChanged() const { return m_outputChanged; }

    ModulatorKind kind() const { return m_kind; }
    std::vector<std::uint8_t>& modulation() { return m_modulation; }
    const std::vector<std::uint8_t>& modulation() const { return m_modulation; }
    RFIFOUTPUT& output() { return m_output; }
    const RFIFOUTPUT& output() const { return m_output; }

    // The settings as words, in the order of keys(): "modulation=qam64", "frequency=474000000",
    // "level=-20.5". A stored code that no page offers is written as "code N".
    std::vector<std::pair<std::string, std::string>> words() const;

private:
    bool applyWord(const SettingWord& word, const OutputLimits& limits, std::string& error);
    bool fitCombination(const std::vector<std::string>& given, std::string& error);
    bool fitCable(const std::vector<std::string>& given, std::string& error);
    bool fitSatellite(const std::vector<std::string>& given, std::string& error);

    ModulatorKind m_kind;
    std::vector<std::uint8_t> m_modulation;
    RFIFOUTPUT m_output;
    bool m_modulationChanged = false;
    bool m_outputChanged = false;
};

} // namespace zemctl
