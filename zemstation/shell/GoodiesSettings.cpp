/*
 * Maps the Goodies section of the profile onto GoodiesSettings through core::StationSettings, one
 * key per field. read asks for each key with the field's default and, for numbers, a range. write
 * stores every field as it stands, so out-of-range values are bounded only when they are read
 * back.
 */
#include "zemstation/shell/GoodiesSettings.h"

#include <limits>

namespace zem::shell {

namespace {

constexpr std::uint32_t kUIntMax = std::numeric_limits<std::uint32_t>::max();

}  // namespace

GoodiesSettings GoodiesSettings::read(core::StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    // A default-constructed struct supplies the fallbacks, so the member initializers in the
    // header are the one place the defaults are set.
    const GoodiesSettings defaults;
    GoodiesSettings goodies;
    goodies.hexEditPath = settings.getString(section, QStringLiteral("HexEditPath"), defaults.hexEditPath);
    // On/off values are given the range 0..1.
    goodies.hexEditAllow4GB = settings.getInt(section, QStringLiteral("HexEditAllow4GB"), defaults.hexEditAllow4GB, 0, 1);
    goodies.videoLanPath = settings.getString(section, QStringLiteral("VideoLanPath"), defaults.videoLanPath);
    // Every port field here shares the bounds 0 and core::kPortMax.
    goodies.videoLanPort = settings.getInt(section, QStringLiteral("VideoLanPort"), defaults.videoLanPort, 0, core::kPortMax);
    goodies.usesVideoLan = settings.getInt(section, QStringLiteral("UsesVideoLan"), defaults.usesVideoLan, 0, 1);
    goodies.streamlensLightPath =
        settings.getString(section, QStringLiteral("StreamlensLightPath"), defaults.streamlensLightPath);
    goodies.streamlensNormalPath =
        settings.getString(section, QStringLiteral("StreamlensNormalPath"), defaults.streamlensNormalPath);
    goodies.streamlensProPath = settings.getString(section, QStringLiteral("StreamlensProPath"), defaults.streamlensProPath);
    goodies.streamlensPort = settings.getInt(section, QStringLiteral("StreamlensPort"), defaults.streamlensPort, 0, core::kPortMax);
    // The edition index runs 0..2, one value for each of the three path fields above.
    goodies.streamlensEdition =
        settings.getInt(section, QStringLiteral("StreamlensEdition"), defaults.streamlensEdition, 0, 2);
    // The address is one unsigned 32-bit value, so its range is the whole type, from 0 to
    // kUIntMax.
    goodies.dvbIpAddress = settings.getUInt(section, QStringLiteral("DvbIpAddress"), defaults.dvbIpAddress, 0, kUIntMax);
    goodies.dvbIpPort = settings.getInt(section, QStringLiteral("DvbIpPort"), defaults.dvbIpPort, 0, core::kPortMax);
    goodies.dvbIpProtocol = settings.getInt(section, QStringLiteral("DvbIpProtocol"), defaults.dvbIpProtocol, 0, 1);
    // The hop limit starts at 1, not 0, unlike the other numeric fields in this section.
    goodies.dvbIpTtl = settings.getInt(section, QStringLiteral("DvbIpTtl"), defaults.dvbIpTtl, 1, 255);
    goodies.dvbIpInterface = settings.getString(section, QStringLiteral("DvbIpInterface"), defaults.dvbIpInterface);
    return goodies;
}

// Every field is written back under the same key read uses, so reading after writing returns the
// same values as long as they were in range.
void GoodiesSettings::write(core::StationSettings& settings) const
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
    settings.writeInt(section, QStringLiteral("DvbIpTtl"), dvbIpTtl);
    settings.writeString(section, QStringLiteral("DvbIpInterface"), dvbIpInterface);
}

}  // namespace zem::shell
