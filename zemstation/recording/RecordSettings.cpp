/*
 * Reads and writes the "Record" profile section. Each key is read with its default and its allowed
 * range. Writing stores the fields as they stand, without checking them.
 */
#include "zemstation/recording/RecordSettings.h"

#include <limits>

namespace zem::recording {

using core::StationSettings;

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

}  // namespace

RecordSettings RecordSettings::read(StationSettings& settings)
{
    const QString section = QString::fromLatin1(kSection);
    // A default-constructed struct supplies each fallback, so the defaults live only in the member
    // initializers.
    const RecordSettings defaults;
    RecordSettings record;
    record.disableAnalyzer = settings.getInt(section, QStringLiteral("DisableAnalyzer"), defaults.disableAnalyzer, 0, 1);
    record.file = settings.getString(section, QStringLiteral("File"), defaults.file);
    record.fileLoopEnable = settings.getInt(section, QStringLiteral("FileLoopEnable"), defaults.fileLoopEnable, 0, 1);
    // The loop count is bounded by kFileLoopCntMin..kFileLoopCntMax, which is 1..100.
    record.fileLoopCnt = settings.getInt(section, QStringLiteral("FileLoopCnt"), defaults.fileLoopCnt, kFileLoopCntMin, kFileLoopCntMax);
    record.recType = settings.getInt(section, QStringLiteral("RecType"), defaults.recType, 0, 1);
    // The recording size may be any value from 1 to the largest int; zero and negative values fall
    // outside the range given.
    record.recSize = settings.getInt(section, QStringLiteral("RecSize"), defaults.recSize, 1, kIntMax);
    return record;
}

// No range is applied here, so an out-of-range field is saved as is and only limited when read
// back.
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

}  // namespace zem::recording
