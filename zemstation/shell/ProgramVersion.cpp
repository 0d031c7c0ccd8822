/*
 * Returns the fixed strings that the program's version information is built from.
 */
#include "zemstation/shell/ProgramVersion.h"

#include <QStringList>

namespace zem::shell {

QString programInternalName()
{
    return QStringLiteral("zemstation");
}

QString programProductVersion()
{
    return QStringLiteral(ZEM_PRODUCT_VERSION);
}

QString programShortVersion()
{
    // A version "4.1.2" gives "4.1"; a version without a dot is returned whole.
    const QStringList parts = programProductVersion().split(QLatin1Char('.'));
    return parts.mid(0, 2).join(QLatin1Char('.'));
}

QString programBuildDate()
{
    return QStringLiteral(__DATE__);
}

QString programCopyright()
{
    return QStringLiteral("Copyright (C) Veltrane");
}

} // namespace zem::shell
