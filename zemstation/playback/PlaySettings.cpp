/*
 * Reads and writes the "Play" section of the station profile, one key per PlaySettings field. read
 * starts from a default-built PlaySettings, so each key falls back to its field's default, and
 * passes every numeric key through the StationSettings getters together with the range it must lie
 * in. write stores the fields back under the same keys without checking them. The sub range gets
 * one extra repair after reading so that its start stays below its end.
 */
#include "zemstation/playback/PlaySettings.h"

#include <algorithm>
#include <limits>

namespace zem::playback {

using core::StationSettings;

namespace {

// These bounds let any int or 32-bit unsigned value through, for keys that have no narrower range.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr std::uint32_t kUIntMax = std::numeric_limits<std::uint32_t>::max();
// The narrowest sub range is 99..100 percent.
constexpr int kSubloopStartMax = 990;
// The end of the sub range is at least 10 permille, one percent into the file.
constexpr int kSubloopEndMin = 10;
// The whole file is 1000 permille.
constexpr int kPermille = 1000;
// One percent, used to rebuild an end that does not lie after the start.
constexpr int kSubloopGap = 10;

}  // namespace

PlaySettings PlaySettings::read(StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    const PlaySettings defaults;
    PlaySettings play;
    // Every on/off key is kept to 0 or 1.
    auto flag = [&](const char* key, int defaultValue) {
        return settings.getInt(section, QString::fromLatin1(key), defaultValue, 0, 1);
    };
    play.subloopEnable = flag("SubloopEnable", defaults.subloopEnable);
    play.subloopStart = settings.getInt(section, QStringLiteral("SubloopStart"), defaults.subloopStart, 0, kSubloopStartMax);
    play.subloopEnd = settings.getInt(section, QStringLiteral("SubloopEnd"), defaults.subloopEnd, kSubloopEndMin, kPermille);
    // E.g. start 500 and end 300 gives end clamp(510, 10, 1000) = 510; start 990 gives 1000, so
    // the end always lies above the start.
    if (play.subloopStart >= play.subloopEnd) {
        // A stored range the other way round would play backwards; keep the start and give the
        // narrowest range after it.
        play.subloopEnd = std::clamp(play.subloopStart + kSubloopGap, kSubloopEndMin, kPermille);
    }
    play.file = settings.getString(section, QStringLiteral("File"), defaults.file);
    play.playInvalidFile = flag("PlayInvalidFile", defaults.playInvalidFile);
    play.fileLoopEnable = flag("FileLoopEnable", defaults.fileLoopEnable);
    play.errorInsertionEnable = flag("ErrorInsertionEnable", defaults.errorInsertionEnable);
    // 1 bit, 2 byte, 3 packet, as the field's comment has it.
    play.errorInsertionMode = settings.getInt(section, QStringLiteral("ErrorInsertionMode"), defaults.errorInsertionMode, 1, 3);
    // Both counts must be at least 1.
    play.errorInsertionNumberOf =
        settings.getUInt(section, QStringLiteral("ErrorInsertionNumberOf"), defaults.errorInsertionNumberOf, 1, kUIntMax);
    // The key is spelled "ErrorInsertionRepeateAfter" in read and write alike; changing one
    // spelling alone would lose the stored value.
    play.errorInsertionRepeatAfter = settings.getUInt(section, QStringLiteral("ErrorInsertionRepeateAfter"),
                                                      defaults.errorInsertionRepeatAfter, 1, kUIntMax);
    play.totTdtEnable = flag("TotTdtEnable", defaults.totTdtEnable);
    play.totTdtTimeType = settings.getInt(section, QStringLiteral("TotTdtTimeType"), defaults.totTdtTimeType, 0, 2);
    // The whole int range is allowed, since the key holds the low 32 bits of the 64-bit offset.
    play.totTdtOffset = settings.getInt(section, QStringLiteral("TotTdtOffset"), defaults.totTdtOffset, kIntMin, kIntMax);
    play.adaptionsPcrRestamp = flag("AdaptionsPcrRestamp", defaults.adaptionsPcrRestamp);
    play.adaptionsContRestamp = flag("AdaptionsContRestamp", defaults.adaptionsContRestamp);
    play.fileNetworkMode = flag("FileNetworkMode", defaults.fileNetworkMode);
    // A port from 0 to core::kPortMax, the same range the port spin box takes.
    play.networkPort = settings.getInt(section, QStringLiteral("NetworkPort"), defaults.networkPort, 0, core::kPortMax);
    // Read as 0 or 1, matching the two protocols, UDP and RTP.
    play.networkType = flag("NetworkType", defaults.networkType);
    // 0 means every local address.
    play.networkAddress = settings.getUInt(section, QStringLiteral("NetworkAddress"), defaults.networkAddress, 0, kUIntMax);
    play.networkInterface = settings.getString(section, QStringLiteral("NetworkInterface"), defaults.networkInterface);
    return play;
}

// Values are written as they stand; a start not below the end is only repaired when read back.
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
    // Written unsigned, so addresses above the int range are stored unchanged.
    settings.writeUInt(section, QStringLiteral("NetworkAddress"), networkAddress);
    settings.writeString(section, QStringLiteral("NetworkInterface"), networkInterface);
}

}  // namespace zem::playback
