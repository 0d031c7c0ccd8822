/*
 * Starts the station. The crash reporter is created before anything else, and Qt gets the names
 * that settings are stored under. Numeric formatting is fixed to the C locale, then the station
 * runs with the command-line arguments.
 */
#include "zemstation/shell/CrashReporter.h"
#include "zemstation/shell/DVBRecorderApp.h"
#include "zemstation/core/Settings.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv)
{
    const zem::shell::CrashReporter crashReporter;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(zem::core::kSettingsOrganisation));
    QApplication::setApplicationName(QString::fromLatin1(zem::core::kSettingsApplication));
    // Settings texts carry numbers with "." whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    zem::shell::CDVBRecorderApp station;
    return station.run(QApplication::arguments());
}
