#pragma once

// The per-user settings profile: sections of integer, string and binary values in an INI file
// ($XDG_CONFIG_HOME/Veltrane ZEM/zemstation.ini). Every call reads or writes one value; writes are
// synced at once so another station process sees them after its own read. Each section's typed
// record lives with its owner (the pages' "Play" and "Record", the window's "Goodies"): it holds
// every key of the section with its default, and clamps what it reads to the key's range, for the
// file may come from another version or have been edited by hand.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <cstdint>

namespace zem::core {

inline constexpr char kSettingsOrganisation[] = "Veltrane ZEM";
inline constexpr char kSettingsApplication[] = "zemstation";
// The top of every port setting's range.
inline constexpr int kPortMax = 65535;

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

} // namespace zem::core
