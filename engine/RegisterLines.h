#pragma once

// The lines of the register view: one per listed word of the cached register record, as
// "0x00 : 08.01.60.01 : Record Config". The words the view leaves out (the audio selection and
// audio channel words) never appear.

#include "qvapi/BoardTypes.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zem::engine {

struct RegisterLine {
    unsigned offset;  // byte offset of the word in the record
    const char* name;
};

class RegisterLines {
public:
    static constexpr std::size_t kLineCount = 13;

    // The listed words in the order the view shows them.
    static const std::array<RegisterLine, kLineCount>& layout();

    // The line of the word at `offset` of `registry`.
    static std::string format(const QVREGISTRY& registry, const RegisterLine& line);
    // All thirteen lines, in order.
    static std::vector<std::string> of(const QVREGISTRY& registry);
};

}  // namespace zem::engine
