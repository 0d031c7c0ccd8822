// The settings profile: defaults of a fresh user, round trips, and values from the file kept
// within their ranges.

#include "zemstation/playback/PlaySettings.h"
#include "zemstation/recording/RecordSettings.h"
#include "zemstation/core/Settings.h"
#include "zemstation/shell/GoodiesSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace zem::shell {
namespace {

using playback::PlaySettings;
using recording::RecordSettings;

// Each test gets its own temporary directory, so the ini file starts out absent, and every
// StationSettings a test opens on iniPath() reads and writes that same file.
class SettingsTest : public testing::Test {
protected:
    QString iniPath() const { return m_directory.filePath(QStringLiteral("zemstation.ini")); }

    // Writes raw texts as a hand edit or another version would have left them.
    void writeRaw(const QString& section, const QString& key, const QString& text)
    {
        // Goes through QSettings in IniFormat rather than StationSettings' typed writers, so the
        // file holds exactly the text a case gives, such as "0x10" or "-1294967296". The key is
        // formed as "section/key".
        QSettings raw(iniPath(), QSettings::IniFormat);
        raw.setValue(section + QLatin1Char('/') + key, text);
        // Flushes to disk before the test opens a StationSettings on the same file; otherwise the
        // reader might find the value missing.
        raw.sync();
    }

    QTemporaryDir m_directory;
};

// No file exists yet, so each read falls back to its defaults; this test pins those values.
TEST_F(SettingsTest, AFreshUserGetsTheDefaults)
{
    core::StationSettings settings(iniPath());
    const PlaySettings play = PlaySettings::read(settings);
    EXPECT_EQ(play.subloopStart, 0);
    EXPECT_EQ(play.subloopEnd, 1000);
    EXPECT_EQ(play.errorInsertionMode, 1);
    EXPECT_EQ(play.errorInsertionNumberOf, 1u);
    EXPECT_EQ(play.errorInsertionRepeatAfter, 1000000u);
    EXPECT_EQ(play.networkPort, 1234);
    EXPECT_EQ(play.networkType, 1);
    EXPECT_EQ(play.playInvalidFile, 1);
    EXPECT_TRUE(play.file.isEmpty());
    const RecordSettings record = RecordSettings::read(settings);
    EXPECT_EQ(record.fileLoopCnt, 3);
    EXPECT_EQ(record.recSize, 100);
    EXPECT_EQ(record.recType, 0);
    const GoodiesSettings goodies = GoodiesSettings::read(settings);
    EXPECT_EQ(goodies.dvbIpAddress, 0x7F000001u);
    EXPECT_EQ(goodies.streamlensPort, 5000);
    EXPECT_EQ(goodies.hexEditAllow4GB, 1);
    EXPECT_EQ(goodies.streamlensNormalPath,
              QStringLiteral("C:\\Program Files\\COOL.STF\\TSReader\\TSReader.exe"));
}

// Values at the edges of their types, written and then read through a second object on the same
// file: 4294967295 is the largest 32-bit unsigned value, -86400 is a negative offset, 65535 is the
// top port, and the path contains a space.
TEST_F(SettingsTest, RecordsComeBackAsWritten)
{
    core::StationSettings settings(iniPath());
    PlaySettings play;
    play.subloopEnable = 1;
    play.subloopStart = 250;
    play.subloopEnd = 750;
    play.file = QStringLiteral("/data/streams/a b.ts");
    play.playInvalidFile = 0;
    play.errorInsertionMode = 3;
    play.errorInsertionNumberOf = 4000000000u;
    play.errorInsertionRepeatAfter = 4294967295u;
    play.totTdtOffset = -86400;
    play.networkPort = 65535;
    play.networkType = 0;
    play.write(settings);
    RecordSettings record;
    record.file = QStringLiteral("/rec/out.ts");
    record.fileLoopCnt = 100;
    record.recType = 1;
    record.recSize = 4096;
    record.write(settings);
    GoodiesSettings goodies;
    goodies.dvbIpAddress = 0xEF010203u;
    goodies.streamlensEdition = 2;
    goodies.write(settings);

    // A new object on the same path, so the values must come back from the file rather than from
    // the first object's memory.
    core::StationSettings again(iniPath());
    const PlaySettings playBack = PlaySettings::read(again);
    EXPECT_EQ(playBack.subloopEnable, 1);
    EXPECT_EQ(playBack.subloopStart, 250);
    EXPECT_EQ(playBack.subloopEnd, 750);
    EXPECT_EQ(playBack.file, play.file);
    EXPECT_EQ(playBack.playInvalidFile, 0);
    EXPECT_EQ(playBack.errorInsertionMode, 3);
    EXPECT_EQ(playBack.errorInsertionNumberOf, 4000000000u);
    EXPECT_EQ(playBack.errorInsertionRepeatAfter, 4294967295u);
    EXPECT_EQ(playBack.totTdtOffset, -86400);
    EXPECT_EQ(playBack.networkPort, 65535);
    EXPECT_EQ(playBack.networkType, 0);
    const RecordSettings recordBack = RecordSettings::read(again);
    EXPECT_EQ(recordBack.file, record.file);
    EXPECT_EQ(recordBack.fileLoopCnt, 100);
    EXPECT_EQ(recordBack.recType, 1);
    EXPECT_EQ(recordBack.recSize, 4096);
    const GoodiesSettings goodiesBack = GoodiesSettings::read(again);
    EXPECT_EQ(goodiesBack.dvbIpAddress, 0xEF010203u);
    EXPECT_EQ(goodiesBack.streamlensEdition, 2);
}

// One clamping case: the raw text stored under a section and key, a reader that widens the field
// it checks to long long, and the value that field must hold after the read.
struct ClampCase {
    const char* name;
    const char* section;
    const char* key;
    const char* stored;
    // A std::function because the cases read fields of three settings types whose integers differ
    // in width and signedness.
    std::function<long long(core::StationSettings&)> read;
    long long expected;
};

// Lets gtest print a failing case by its name rather than dumping the bytes of a struct that holds
// a std::function.
void PrintTo(const ClampCase& c, std::ostream* out)
{
    *out << c.name;
}

// Takes writeRaw and iniPath from SettingsTest and the case from the parameter interface, so each
// case gets a fresh file.
class SettingsClamp : public SettingsTest, public testing::WithParamInterface<ClampCase> {};

TEST_P(SettingsClamp, KeepsTheValueInItsRange)
{
    const ClampCase& c = GetParam();
    writeRaw(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QString::fromLatin1(c.stored));
    // Opened after writeRaw so that the read sees the raw text just stored.
    core::StationSettings settings(iniPath());
    EXPECT_EQ(c.read(settings), c.expected);
}

// Reads the whole PlaySettings and returns one int member chosen by pointer-to-member, for example
// &PlaySettings::networkPort.
long long playField(core::StationSettings& s, int PlaySettings::*field)
{
    return PlaySettings::read(s).*field;
}

// Out-of-range numbers go to the nearest bound (FileLoopCnt 5000 to 100, NetworkPort 70000 to
// 65535 and -1 to 0). Zero or unknown codes in some fields become 1. Text that is not a decimal
// number gives the field's default (1234 for NetworkPort, 100 for RecSize). A negative repeat
// count is taken as its 32-bit unsigned pattern: -1294967296 + 4294967296 = 3000000000. A value
// above 32 bits, 99999999999, stops at 4294967295.
const ClampCase kClampCases[] = {
    {"FileLoopCntZero", "Record", "FileLoopCnt", "0", [](core::StationSettings& s) { return (long long)RecordSettings::read(s).fileLoopCnt; }, 1},
    {"FileLoopCntHuge", "Record", "FileLoopCnt", "5000", [](core::StationSettings& s) { return (long long)RecordSettings::read(s).fileLoopCnt; }, 100},
    {"RecSizeNegative", "Record", "RecSize", "-5", [](core::StationSettings& s) { return (long long)RecordSettings::read(s).recSize; }, 1},
    {"RecTypeUnknown", "Record", "RecType", "7", [](core::StationSettings& s) { return (long long)RecordSettings::read(s).recType; }, 1},
    {"NetworkPortAbove", "Play", "NetworkPort", "70000", [](core::StationSettings& s) { return playField(s, &PlaySettings::networkPort); }, 65535},
    {"NetworkPortBelow", "Play", "NetworkPort", "-1", [](core::StationSettings& s) { return playField(s, &PlaySettings::networkPort); }, 0},
    {"DvbIpPortAbove", "Goodies", "DvbIpPort", "99999", [](core::StationSettings& s) { return (long long)GoodiesSettings::read(s).dvbIpPort; }, 65535},
    {"StreamlensEdition", "Goodies", "StreamlensEdition", "9", [](core::StationSettings& s) { return (long long)GoodiesSettings::read(s).streamlensEdition; }, 2},
    {"ErrorModeZero", "Play", "ErrorInsertionMode", "0", [](core::StationSettings& s) { return playField(s, &PlaySettings::errorInsertionMode); }, 1},
    {"TimeTypeAbove", "Play", "TotTdtTimeType", "3", [](core::StationSettings& s) { return playField(s, &PlaySettings::totTdtTimeType); }, 2},
    {"SubloopStartAbove", "Play", "SubloopStart", "1500", [](core::StationSettings& s) { return playField(s, &PlaySettings::subloopStart); }, 990},
    {"SubloopEndBelow", "Play", "SubloopEnd", "-20", [](core::StationSettings& s) { return playField(s, &PlaySettings::subloopEnd); }, 10},
    {"FlagAboveOne", "Play", "FileLoopEnable", "5", [](core::StationSettings& s) { return playField(s, &PlaySettings::fileLoopEnable); }, 1},
    {"NotANumberGivesDefault", "Play", "NetworkPort", "port", [](core::StationSettings& s) { return playField(s, &PlaySettings::networkPort); }, 1234},
    // Numbers are decimal, as the store writes them, whatever a hand edit puts in front.
    {"LeadingZeroIsDecimal", "Play", "NetworkPort", "010", [](core::StationSettings& s) { return playField(s, &PlaySettings::networkPort); }, 10},
    {"HexIsNotANumber", "Record", "RecSize", "0x10", [](core::StationSettings& s) { return (long long)RecordSettings::read(s).recSize; }, 100},
    {"UnsignedLeadingZeroIsDecimal", "Play", "ErrorInsertionNumberOf", "0017",
     [](core::StationSettings& s) { return (long long)PlaySettings::read(s).errorInsertionNumberOf; }, 17},
    // An unsigned value that an older version stored as a signed 32-bit number.
    {"RepeatAfterStoredSigned", "Play", "ErrorInsertionRepeateAfter", "-1294967296",
     [](core::StationSettings& s) { return (long long)PlaySettings::read(s).errorInsertionRepeatAfter; }, 3000000000LL},
    {"RepeatAfterZero", "Play", "ErrorInsertionRepeateAfter", "0",
     [](core::StationSettings& s) { return (long long)PlaySettings::read(s).errorInsertionRepeatAfter; }, 1},
    {"NumberOfBeyond32Bits", "Play", "ErrorInsertionNumberOf", "99999999999",
     [](core::StationSettings& s) { return (long long)PlaySettings::read(s).errorInsertionNumberOf; }, 4294967295LL},
};

// Each test id ends in the case's name, for example
// Ranges/SettingsClamp.KeepsTheValueInItsRange/HexIsNotANumber; gtest accepts only letters, digits
// and underscores there, which every name uses.
INSTANTIATE_TEST_SUITE_P(Ranges, SettingsClamp, testing::ValuesIn(kClampCases),
                         [](const testing::TestParamInfo<ClampCase>& param) { return std::string(param.param.name); });

// The start of 600 lies past the end of 300, so the start is kept and the end is raised to the
// smallest end allowed after it, 600 + 10 = 610, matching the gap of 10 that the clamp cases show
// (start at most 990, end at least 10).
TEST_F(SettingsTest, AReversedSubRangeBecomesTheNarrowestRangeAfterItsStart)
{
    writeRaw(QStringLiteral("Play"), QStringLiteral("SubloopStart"), QStringLiteral("600"));
    writeRaw(QStringLiteral("Play"), QStringLiteral("SubloopEnd"), QStringLiteral("300"));
    core::StationSettings settings(iniPath());
    const PlaySettings play = PlaySettings::read(settings);
    EXPECT_EQ(play.subloopStart, 600);
    EXPECT_EQ(play.subloopEnd, 610);
}

// A section name with a backslash must round-trip, and so must four bytes with a zero in the third
// place, so a binary value cannot be cut at the first zero. A section that was never written gives
// the default string and empty bytes.
TEST_F(SettingsTest, NestedSectionsAndBinaryValues)
{
    core::StationSettings settings(iniPath());
    const QByteArray band("\x01\x02\x00\xFF", 4);
    settings.writeBinary(QStringLiteral("LNB\\LNB 1"), QStringLiteral("LoBand"), band);
    settings.writeString(QStringLiteral("LNB\\LNB 1"), QStringLiteral("Description"), QStringLiteral("Astra"));
    core::StationSettings again(iniPath());
    EXPECT_EQ(again.getBinary(QStringLiteral("LNB\\LNB 1"), QStringLiteral("LoBand")), band);
    EXPECT_EQ(again.getString(QStringLiteral("LNB\\LNB 1"), QStringLiteral("Description"), QStringLiteral("Default")),
              QStringLiteral("Astra"));
    EXPECT_EQ(again.getString(QStringLiteral("LNB\\LNB 2"), QStringLiteral("Description"), QStringLiteral("Default")),
              QStringLiteral("Default"));
    EXPECT_TRUE(again.getBinary(QStringLiteral("LNB\\LNB 2"), QStringLiteral("LoBand")).isEmpty());
}

// Two objects on one file: a write through the second is seen by the first's next getInt without
// reopening, so a read does not serve a value cached when the object was opened.
TEST_F(SettingsTest, AnotherWriterIsSeenAtTheNextRead)
{
    core::StationSettings first(iniPath());
    core::StationSettings second(iniPath());
    EXPECT_EQ(first.getInt(QStringLiteral("Record"), QStringLiteral("RecSize"), 100), 100);
    second.writeInt(QStringLiteral("Record"), QStringLiteral("RecSize"), 42);
    EXPECT_EQ(first.getInt(QStringLiteral("Record"), QStringLiteral("RecSize"), 100), 42);
}

} // namespace
} // namespace zem::shell
