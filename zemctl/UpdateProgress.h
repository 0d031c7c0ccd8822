#pragma once

#include <string>

namespace zemctl {

// The one line zemctl update keeps up to date on a terminal: what is being done and how far, e.g.
//   "writing flash image 1   [###############---------------]  50%"
class UpdateProgress {
public:
    static constexpr int kBarWidth = 30;
    // `percent` is clamped to 0..100.
    static std::string line(const std::string& phase, int percent);
};

} // namespace zemctl
