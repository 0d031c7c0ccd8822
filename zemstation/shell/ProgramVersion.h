#pragma once

#include <QString>

namespace zem::shell {

// What the program's version information holds: the internal name that heads the window caption,
// the product version, the build date and the copyright line.
QString programInternalName();
QString programProductVersion();
// The product version cut to major.minor, as the About box and the version report show it.
QString programShortVersion();
QString programBuildDate();
QString programCopyright();

} // namespace zem::shell
