/*
 * Maps section and key pairs onto an INI-format QSettings file. Each read syncs first and each
 * write syncs at once, so the file on disk is where processes see each other's values. Numbers are
 * stored as decimal text, parsed back by readNumber and clamped to the caller's range. Strings and
 * binary values pass through QVariant unchanged. Every typed getter and setter goes through the
 * private read and write.
 */
#include "zemstation/core/Settings.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace zem::core {

namespace {

// "LNB\\LNB 1" is a nested section; QSettings nests groups with "/".
QString groupOf(const QString& section)
{
    QString group = section;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return group;
}

QString pathOf(const QString& section, const QString& key)
{
    // Section "LNB\\LNB 1" with key "Port" gives the path "LNB/LNB 1/Port".
    return groupOf(section) + QLatin1Char('/') + key;
}

// Decimal only, as the store writes numbers: a hand-edited "010" is ten, not an octal eight, and
// "0x10" is no number at all.
bool readNumber(const QVariant& value, qlonglong& number)
{
    if (!value.isValid())
        return false;
    bool ok = false;
    // Surrounding blanks are dropped. Any other extra text, or a number beyond 64 bits, fails, and
    // the caller then returns its default.
    number = value.toString().trimmed().toLongLong(&ok, 10);
    return ok;
}

} // namespace

// The default profile is the per-user INI file named by the organisation and application
// constants.
StationSettings::StationSettings()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                 QString::fromLatin1(kSettingsApplication))
{
}

StationSettings::StationSettings(const QString& iniPath) : m_settings(iniPath, QSettings::IniFormat) {}

QVariant StationSettings::read(const QString& section, const QString& key)
{
    // Another station process may have written since this one last looked.
    m_settings.sync();
    return m_settings.value(pathOf(section, key));
}

void StationSettings::write(const QString& section, const QString& key, const QVariant& value)
{
    m_settings.setValue(pathOf(section, key), value);
    m_settings.sync();
    // The status after the sync tells whether the file could be written. A failure goes only to
    // the warning trace.
    if (m_settings.status() != QSettings::NoError)
        qWarning("Settings: could not write %s\\%s to %s", qPrintable(section), qPrintable(key),
                 qPrintable(m_settings.fileName()));
}

int StationSettings::getInt(const QString& section, const QString& key, int defaultValue)
{
    // With the full int range, this variant clamps only numbers that do not fit in an int.
    return getInt(section, key, defaultValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int StationSettings::getInt(const QString& section, const QString& key, int defaultValue, int lo, int hi)
{
    qlonglong number = 0;
    if (!readNumber(read(section, key), number))
        return defaultValue;
    // Parsing at 64 bits lets an out-of-range number be clamped rather than wrapped: "5000000000"
    // with hi 65535 gives 65535.
    return static_cast<int>(std::clamp<qlonglong>(number, lo, hi));
}

std::uint32_t StationSettings::getUInt(const QString& section, const QString& key, std::uint32_t defaultValue,
                                       std::uint32_t lo, std::uint32_t hi)
{
    qlonglong number = 0;
    if (!readNumber(read(section, key), number))
        return defaultValue;
    constexpr qlonglong kTwoTo32 = qlonglong(1) << 32;
    // Only negatives that fit in 32 bits are taken as stored signed, so "-1" becomes 4294967295
    // before clamping. A value below the int32 range stays negative and clamps to lo.
    if (number < 0 && number >= std::numeric_limits<std::int32_t>::min())
        number += kTwoTo32;
    return static_cast<std::uint32_t>(std::clamp<qlonglong>(number, lo, hi));
}

QString StationSettings::getString(const QString& section, const QString& key, const QString& defaultValue)
{
    const QVariant value = read(section, key);
    // A stored empty string is still a valid value and is returned in place of the default.
    return value.isValid() ? value.toString() : defaultValue;
}

QByteArray StationSettings::getBinary(const QString& section, const QString& key)
{
    // A missing key gives an invalid QVariant, which converts to an empty array.
    return read(section, key).toByteArray();
}

void StationSettings::writeInt(const QString& section, const QString& key, int value)
{
    // Numbers are written as decimal text, the form readNumber parses back.
    write(section, key, QString::number(value));
}

void StationSettings::writeUInt(const QString& section, const QString& key, std::uint32_t value)
{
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

} // namespace zem::core
