#pragma once

// The per-user settings profile: sections of integer, string and binary values in an INI file
// ($XDG_CONFIG_HOME/Veltrane ZEM/zemstation.ini). Every call reads or writes one value; writes are
// synced at once so another station process sees them after its own read. The typed records below
// hold every key of a section with its default, and clamp what they read to the key's range:
// the file may come from another version or have been edited by hand.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <cstdint>

namespace zem::shell {

inline constexpr char kSettingsOrganisation[] = "Veltrane ZEM";
inline constexpr char kSettingsApplication[] = "zemstation";

class StationSettings {
public:
    StationSettings();
    // A profile in another file (tests, tools).
    explicit StationSettings(const QString& iniPath);

    // Sections may name a deeper level with a backslash ("LNB\\LNB 1").
    int getInt(const QString& section, const QString& key, int defaultValue);
    // The stored value kept within lo..hi; a missing or unreadable value gives the default.
    int getInt(const QString& section, const QString& key, int defaultValue, int lo, int hi);
    // Unsigned 32-bit values: what was written as unsigned reads back as unsigned, and a negative
    // 32-bit value (an unsigned one that an older version stored signed) as its unsigned form;
    // then kept within lo..hi.
    std::uint32_t getUInt(const QString& section, const QString& key, std::uint32_t defaultValue,
                          std::uint32_t lo, std::uint32_t hi);
    QString getString(const QString& section, const QString& key, const QString& defaultValue);
    // Empty when missing.
    QByteArray getBinary(const QString& section, const QString& key);

    // A failed write is not an error of the caller's (the value then reads as before), but it
    // is reported on the diagnostic trace.
    void writeInt(const QString& section, const QString& key, int value);
    void writeUInt(const QString& section, const QString& key, std::uint32_t value);
    void writeString(const QString& section, const QString& key, const QString& text);
    void writeBinary(const QString& section, const QString& key, const QByteArray& bytes);

    QString fileName() const { return m_settings.fileName(); }

private:
    QVariant read(const QString& section, const QString& key);
    void write(const QString& section, const QString& key, const QVariant& value);

    QSettings m_settings;
};

struct PlaySettings {
    static constexpr char kSection[] = "Play";

    int subloopEnable = 0;
    int subloopStart = 0;    // permille 0..990
    int subloopEnd = 1000;   // permille 10..1000, above subloopStart
    QString file;
    int playInvalidFile = 1;
    int fileLoopEnable = 0;
    int errorInsertionEnable = 0;
    int errorInsertionMode = 1; // 1 bit, 2 byte, 3 packet
    std::uint32_t errorInsertionNumberOf = 1;
    std::uint32_t errorInsertionRepeatAfter = 1000000;
    int totTdtEnable = 0;
    int totTdtTimeType = 0;  // 0 file time, 1 current time, 2 given time
    int totTdtOffset = 0;    // low 32 bits of the 64-bit offset
    int adaptionsPcrRestamp = 0;
    int adaptionsContRestamp = 0;
    int fileNetworkMode = 0; // 0 file, 1 network
    int networkPort = 1234;
    int networkType = 1;     // 0 "UDP", 1 "RTP"

    static PlaySettings read(StationSettings& settings);
    void write(StationSettings& settings) const;
};

struct RecordSettings {
    static constexpr char kSection[] = "Record";

    int disableAnalyzer = 0;
    QString file;
    int fileLoopEnable = 0;
    int fileLoopCnt = 3;  // 1..100
    int recType = 0;      // 0 "Seconds", 1 "MBytes"
    int recSize = 100;    // >= 1

    static RecordSettings read(StationSettings& settings);
    void write(StationSettings& settings) const;
};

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

    static GoodiesSettings read(StationSettings& settings);
    void write(StationSettings& settings) const;
};

} // namespace zem::shell
