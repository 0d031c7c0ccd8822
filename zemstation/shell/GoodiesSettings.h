#pragma once

#include "zemstation/core/Settings.h"

#include <QString>

#include <cstdint>

namespace zem::shell {

// Section "Goodies" of the profile: the network output, viewer and external tool settings, read
// when the main window is constructed and written when it is destroyed.
struct GoodiesSettings {
    static constexpr char kSection[] = "Goodies";

    QString hexEditPath;
    int hexEditAllow4GB = 1;
    QString videoLanPath;
    int videoLanPort = 1234;
    int usesVideoLan = 0;
    QString streamlensLightPath = QStringLiteral("C:\\Program Files\\COOL.STF\\TSReaderLite\\TSReaderLite.exe");
    QString streamlensNormalPath = QStringLiteral("C:\\Program Files\\COOL.STF\\TSReader\\TSReader.exe");
    QString streamlensProPath = QStringLiteral("C:\\Program Files\\COOL.STF\\TSReaderPro\\TSReaderPro.exe");
    int streamlensPort = 5000;
    int streamlensEdition = 0;           // 0 Lite, 1 Standard, 2 Professional
    std::uint32_t dvbIpAddress = 0x7F000001; // 127.0.0.1, first octet most significant
    int dvbIpPort = 1234;
    int dvbIpProtocol = 1;               // 0 UDP, 1 UDP/RTP
    int dvbIpTtl = 16;                   // hop limit of multicast datagrams, 1..255
    QString dvbIpInterface;              // interface multicast datagrams leave by; empty: as routed

    static GoodiesSettings read(core::StationSettings& settings);
    void write(core::StationSettings& settings) const;
};

}  // namespace zem::shell
