/*
 * Keeps the station's profile in an INI file through QSettings and maps the play, record and
 * goodies settings onto it. Values are addressed by section and key, and backslash-separated
 * sections become nested groups. Numbers are stored as decimal text and read back leniently: a
 * missing or unparsable value gives the caller's default, and a parsed one is clamped to the
 * caller's range. Every read syncs first so that another process's writes are seen, and every
 * write syncs at once and only warns when the file could not be written. The settings structs read
 * each field with its own range and write fields back as they are held.
 */
#include "zemstation/shell/Settings.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace zem::shell {

namespace {

// "LNB\\LNB 1" is a nested section; QSettings nests groups with "/".
QString groupOf(const QString& section)
{
    // For example, section "LNB\\LNB 1" with key "File" becomes the path "LNB/LNB 1/File" through
    // pathOf below.
    QString group = section;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return group;
}

QString pathOf(const QString& section, const QString& key)
{
    return groupOf(section) + QLatin1Char('/') + key;
}

// Decimal only, as the store writes numbers: a hand-edited "010" is ten, not an octal eight, and
// "0x10" is no number at all.
bool readNumber(const QVariant& value, qlonglong& number)
{
    // A key that is not stored gives an invalid QVariant and so the default.
    if (!value.isValid())
        return false;
    bool ok = false;
    // Surrounding blanks are ignored, so " 42 " reads as 42. An empty string or a value beyond the
    // 64-bit range fails and falls back to the default.
    number = value.toString().trimmed().toLongLong(&ok, 10);
    return ok;
}

int clampInt(int value, int lo, int hi)
{
    return std::clamp(value, lo, hi);
}

} // namespace

// Without a path, the file lives in the per-user INI location that QSettings derives from the
// organisation and application names.
StationSettings::StationSettings()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                 QString::fromLatin1(kSettingsApplication))
{
}

// An explicit path reads and writes exactly that INI file, independent of the user's location.
StationSettings::StationSettings(const QString& iniPath) : m_settings(iniPath, QSettings::IniFormat) {}

QVariant StationSettings::read(const QString& section, const QString& key)
{
    // Another station process may have written since this one last looked.
    m_settings.sync();
    return m_settings.value(pathOf(section, key));
}

void StationSettings::write(const QString& section, const QString& key, const QVariant& value)
{
    // Syncing right after setValue puts each value on disk before the call returns, so a second
    // process reading later sees it.
    m_settings.setValue(pathOf(section, key), value);
    m_settings.sync();
    // A failed write is logged with its section, key and file name but is not reported to the
    // caller.
    if (m_settings.status() != QSettings::NoError)
        qWarning("Settings: could not write %s\\%s to %s", qPrintable(section), qPrintable(key),
                 qPrintable(m_settings.fileName()));
}

int StationSettings::getInt(const QString& section, const QString& key, int defaultValue)
{
    // The unbounded form clamps to the whole int range, which narrows a stored 64-bit number to
    // INT_MIN or INT_MAX instead of truncating it.
    return getInt(section, key, defaultValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int StationSettings::getInt(const QString& section, const QString& key, int defaultValue, int lo, int hi)
{
    qlonglong number = 0;
    if (!readNumber(read(section, key), number))
        return defaultValue;
    // Clamping happens in 64 bits before the cast, so "70000" read with the range 0..65535 gives
    // 65535 and nothing wraps.
    return static_cast<int>(std::clamp<qlonglong>(number, lo, hi));
}

std::uint32_t StationSettings::getUInt(const QString& section, const QString& key, std::uint32_t defaultValue,
                                       std::uint32_t lo, std::uint32_t hi)
{
    qlonglong number = 0;
    if (!readNumber(read(section, key), number))
        return defaultValue;
    constexpr qlonglong kTwoTo32 = qlonglong(1) << 32;
    // A negative number within the 32-bit signed range is read as its two's-complement unsigned
    // value: "-1" gives 4294967295 and "-2147483648" gives 2147483648. Anything below that stays
    // negative and clamps to lo.
    if (number < 0 && number >= std::numeric_limits<std::int32_t>::min())
        number += kTwoTo32;
    return static_cast<std::uint32_t>(std::clamp<qlonglong>(number, lo, hi));
}

QString StationSettings::getString(const QString& section, const QString& key, const QString& defaultValue)
{
    const QVariant value = read(section, key);
    // A stored empty string is valid and comes back empty; only a missing key gives the default.
    return value.isValid() ? value.toString() : defaultValue;
}

QByteArray StationSettings::getBinary(const QString& section, const QString& key)
{
    // A missing key gives an empty byte array, since binary values have no default.
    return read(section, key).toByteArray();
}

void StationSettings::writeInt(const QString& section, const QString& key, int value)
{
    // Numbers go out as decimal text, the only form readNumber accepts back.
    write(section, key, QString::number(value));
}

void StationSettings::writeUInt(const QString& section, const QString& key, std::uint32_t value)
{
    // An unsigned value is written unsigned, so 4294967295 comes back through getUInt unchanged,
    // without the negative wrap.
    write(section, key, QString::number(value));
}

void StationSettings::writeString(const QString& section, const QString& key, const QString& text)
{
    write(section, key, text);
}

void StationSettings::writeBinary(const QString& section, const QString& key, const QByteArray& bytes)
{
    write(section, key, bytes);
}

namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr std::uint32_t kUIntMax = std::numeric_limits<std::uint32_t>::max();
// The highest TCP or UDP port number.
constexpr int kPortMax = 65535;
// The narrowest sub range is 99..100 percent.
constexpr int kSubloopStartMax = 990;
// Start and end are permille values, and kSubloopGap is the smallest distance kept between them.
// The end therefore never goes below 0 + 10, and the start never above 1000 - 10.
constexpr int kSubloopEndMin = 10;
constexpr int kPermille = 1000;
constexpr int kSubloopGap = 10;

} // namespace

// Every field falls back to the default-constructed struct's value, and each number is clamped to
// the range it may take, so a hand-edited profile cannot produce an out-of-range setting.
PlaySettings PlaySettings::read(StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    const PlaySettings defaults;
    PlaySettings play;
    // On/off settings share the range 0..1: a stored 7 reads as 1 and -3 as 0.
    auto flag = [&](const char* key, int defaultValue) {
        return settings.getInt(section, QString::fromLatin1(key), defaultValue, 0, 1);
    };
    play.subloopEnable = flag("SubloopEnable", defaults.subloopEnable);
    play.subloopStart = settings.getInt(section, QStringLiteral("SubloopStart"), defaults.subloopStart, 0, kSubloopStartMax);
    play.subloopEnd = settings.getInt(section, QStringLiteral("SubloopEnd"), defaults.subloopEnd, kSubloopEndMin, kPermille);
    // Each bound is already clamped on its own, but the two may still cross. For example, start
    // 500 with end 400 gives end 510, and start 990 with end 990 gives end 1000.
    if (play.subloopStart >= play.subloopEnd) {
        // A stored range the other way round would play backwards; keep the start and give the
        // narrowest range after it.
        play.subloopEnd = clampInt(play.subloopStart + kSubloopGap, kSubloopEndMin, kPermille);
    }
    play.file = settings.getString(section, QStringLiteral("File"), defaults.file);
    play.playInvalidFile = flag("PlayInvalidFile", defaults.playInvalidFile);
    play.fileLoopEnable = flag("FileLoopEnable", defaults.fileLoopEnable);
    play.errorInsertionEnable = flag("ErrorInsertionEnable", defaults.errorInsertionEnable);
    // Modes run 1..3. The two counts below start at 1, so a stored 0 reads as 1.
    play.errorInsertionMode = settings.getInt(section, QStringLiteral("ErrorInsertionMode"), defaults.errorInsertionMode, 1, 3);
    play.errorInsertionNumberOf =
        settings.getUInt(section, QStringLiteral("ErrorInsertionNumberOf"), defaults.errorInsertionNumberOf, 1, kUIntMax);
    // The key is spelled "ErrorInsertionRepeateAfter" both here and in write; changing one without
    // the other would lose the stored value.
    play.errorInsertionRepeatAfter = settings.getUInt(section, QStringLiteral("ErrorInsertionRepeateAfter"),
                                                      defaults.errorInsertionRepeatAfter, 1, kUIntMax);
    play.totTdtEnable = flag("TotTdtEnable", defaults.totTdtEnable);
    play.totTdtTimeType = settings.getInt(section, QStringLiteral("TotTdtTimeType"), defaults.totTdtTimeType, 0, 2);
    // The offset may take any int value, so only an unparsable entry is replaced.
    play.totTdtOffset = settings.getInt(section, QStringLiteral("TotTdtOffset"), defaults.totTdtOffset, kIntMin, kIntMax);
    play.adaptionsPcrRestamp = flag("AdaptionsPcrRestamp", defaults.adaptionsPcrRestamp);
    play.adaptionsContRestamp = flag("AdaptionsContRestamp", defaults.adaptionsContRestamp);
    play.fileNetworkMode = flag("FileNetworkMode", defaults.fileNetworkMode);
    play.networkPort = settings.getInt(section, QStringLiteral("NetworkPort"), defaults.networkPort, 0, kPortMax);
    play.networkType = flag("NetworkType", defaults.networkType);
    return play;
}

// Fields are written as held, without clamping; the ranges apply only when read brings them back.
void PlaySettings::write(StationSettings& settings) const
{
    const QString section = QString::fromLatin1(kSection);
    settings.writeInt(section, QStringLiteral("SubloopEnable"), subloopEnable);
    settings.writeInt(section, QStringLiteral("SubloopStart"), subloopStart);
    settings.writeInt(section, QStringLiteral("SubloopEnd"), subloopEnd);
    settings.writeString(section, QStringLiteral("File"), file);
    settings.writeInt(section, QStringLiteral("PlayInvalidFile"), playInvalidFile);
    settings.writeInt(section, QStringLiteral("FileLoopEnable"), fileLoopEnable);
    settings.writeInt(section, QStringLiteral("ErrorInsertionEnable"), errorInsertionEnable);
    settings.writeInt(section, QStringLiteral("ErrorInsertionMode"), errorInsertionMode);
    settings.writeUInt(section, QStringLiteral("ErrorInsertionNumberOf"), errorInsertionNumberOf);
    settings.writeUInt(section, QStringLiteral("ErrorInsertionRepeateAfter"), errorInsertionRepeatAfter);
    settings.writeInt(section, QStringLiteral("TotTdtEnable"), totTdtEnable);
    settings.writeInt(section, QStringLiteral("TotTdtTimeType"), totTdtTimeType);
    settings.writeInt(section, QStringLiteral("TotTdtOffset"), totTdtOffset);
    settings.writeInt(section, QStringLiteral("AdaptionsPcrRestamp"), adaptionsPcrRestamp);
    settings.writeInt(section, QStringLiteral("AdaptionsContRestamp"), adaptionsContRestamp);
    settings.writeInt(section, QStringLiteral("FileNetworkMode"), fileNetworkMode);
    settings.writeInt(section, QStringLiteral("NetworkPort"), networkPort);
    settings.writeInt(section, QStringLiteral("NetworkType"), networkType);
}

// Same scheme as PlaySettings::read under the record section: the loop count runs 1..100, the size
// is at least 1, and the other numbers are 0/1 flags.
RecordSettings RecordSettings::read(StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    const RecordSettings defaults;
    RecordSettings record;
    record.disableAnalyzer = settings.getInt(section, QStringLiteral("DisableAnalyzer"), defaults.disableAnalyzer, 0, 1);
    record.file = settings.getString(section, QStringLiteral("File"), defaults.file);
    record.fileLoopEnable = settings.getInt(section, QStringLiteral("FileLoopEnable"), defaults.fileLoopEnable, 0, 1);
    record.fileLoopCnt = settings.getInt(section, QStringLiteral("FileLoopCnt"), defaults.fileLoopCnt, 1, 100);
    record.recType = settings.getInt(section, QStringLiteral("RecType"), defaults.recType, 0, 1);
    record.recSize = settings.getInt(section, QStringLiteral("RecSize"), defaults.recSize, 1, kIntMax);
    return record;
}

void RecordSettings::write(StationSettings& settings) const
{
    const QString section = QString::fromLatin1(kSection);
    settings.writeInt(section, QStringLiteral("DisableAnalyzer"), disableAnalyzer);
    settings.writeString(section, QStringLiteral("File"), file);
    settings.writeInt(section, QStringLiteral("FileLoopEnable"), fileLoopEnable);
    settings.writeInt(section, QStringLiteral("FileLoopCnt"), fileLoopCnt);
    settings.writeInt(section, QStringLiteral("RecType"), recType);
    settings.writeInt(section, QStringLiteral("RecSize"), recSize);
}

// Reads the goodies fields under the Goodies section, each with its default: flags as 0/1, ports
// within 0..kPortMax and the edition within 0..2.
GoodiesSettings GoodiesSettings::read(StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    const GoodiesSettings defaults;
    GoodiesSettings goodies;
    goodies.hexEditPath = settings.getString(section, QStringLiteral("HexEditPath"), defaults.hexEditPath);
    goodies.hexEditAllow4GB = settings.getInt(section, QStringLiteral("HexEditAllow4GB"), defaults.hexEditAllow4GB, 0, 1);
    goodies.videoLanPath = settings.getString(section, QStringLiteral("VideoLanPath"), defaults.videoLanPath);
    goodies.videoLanPort = settings.getInt(section, QStringLiteral("VideoLanPort"), defaults.videoLanPort, 0, kPortMax);
    goodies.usesVideoLan = settings.getInt(section, QStringLiteral("UsesVideoLan"), defaults.usesVideoLan, 0, 1);
    goodies.streamlensLightPath =
        settings.getString(section, QStringLiteral("StreamlensLightPath"), defaults.streamlensLightPath);
    goodies.streamlensNormalPath =
        settings.getString(section, QStringLiteral("StreamlensNormalPath"), defaults.streamlensNormalPath);
    goodies.streamlensProPath = settings.getString(section, QStringLiteral("StreamlensProPath"), defaults.streamlensProPath);
    goodies.streamlensPort = settings.getInt(section, QStringLiteral("StreamlensPort"), defaults.streamlensPort, 0, kPortMax);
    goodies.streamlensEdition =
        settings.getInt(section, QStringLiteral("StreamlensEdition"), defaults.streamlensEdition, 0, 2);
    // The address accepts the whole unsigned range, so getUInt turns a negative entry such as -1
    // into 4294967295.
    goodies.dvbIpAddress = settings.getUInt(section, QStringLiteral("DvbIpAddress"), defaults.dvbIpAddress, 0, kUIntMax);
    goodies.dvbIpPort = settings.getInt(section, QStringLiteral("DvbIpPort"), defaults.dvbIpPort, 0, kPortMax);
    goodies.dvbIpProtocol = settings.getInt(section, QStringLiteral("DvbIpProtocol"), defaults.dvbIpProtocol, 0, 1);
    return goodies;
}

// Writes under the same keys that read uses, each value as held.
void GoodiesSettings::write(StationSettings& settings) const
{
    const QString section = QString::fromLatin1(kSection);
    settings.writeString(section, QStringLiteral("HexEditPath"), hexEditPath);
    settings.writeInt(section, QStringLiteral("HexEditAllow4GB"), hexEditAllow4GB);
    settings.writeString(section, QStringLiteral("VideoLanPath"), videoLanPath);
    settings.writeInt(section, QStringLiteral("VideoLanPort"), videoLanPort);
    settings.writeInt(section, QStringLiteral("UsesVideoLan"), usesVideoLan);
    settings.writeString(section, QStringLiteral("StreamlensLightPath"), streamlensLightPath);
    settings.writeString(section, QStringLiteral("StreamlensNormalPath"), streamlensNormalPath);
    settings.writeString(section, QStringLiteral("StreamlensProPath"), streamlensProPath);
    settings.writeInt(section, QStringLiteral("StreamlensPort"), streamlensPort);
    settings.writeInt(section, QStringLiteral("StreamlensEdition"), streamlensEdition);
    settings.writeUInt(section, QStringLiteral("DvbIpAddress"), dvbIpAddress);
    settings.writeInt(section, QStringLiteral("DvbIpPort"), dvbIpPort);
    settings.writeInt(section, QStringLiteral("DvbIpProtocol"), dvbIpProtocol);
}

} // namespace zem::shell
