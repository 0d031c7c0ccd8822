/*
 * Builds the update progress line: the phase padded to 24 characters, a bar of kBarWidth
 * characters and the percentage.
 */
#include "zemctl/UpdateProgress.h"

#include <algorithm>
#include <cstdio>

namespace zemctl {

std::string UpdateProgress::line(const std::string& phase, int percent)
{
    percent = std::clamp(percent, 0, 100);
    // E.g. 50% gives 50 * 30 / 100 = 15 '#' and 15 '-'.
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    char text[160];
    std::snprintf(text, sizeof(text), "%-24s [%s] %3d%%", phase.c_str(), bar.c_str(), percent);
    return text;
}

} // namespace zemctl
