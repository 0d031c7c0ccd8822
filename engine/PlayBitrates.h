#pragma once

// The "&File:" and "&Out:" bitrates of the playback tab: which typed values are valid for the kind
// and the outputs, what the output follows, and the words 2 and 3 the device is given.

#include "engine/PlayFileModel.h"

#include <cstdint>
#include <optional>

namespace zem::engine {

class PlayBitrates {
public:
    // A stream's bitrate must lie above this...
    static constexpr std::uint64_t kMinimum = 100'000;
    // ...and at most at the maximum of the outputs: the parallel LVDS output is slower.
    static constexpr std::uint64_t kMaximum = 214'000'000;
    static constexpr std::uint64_t kMaximumParallelLvds = 108'000'000;

    static std::uint64_t maximumFor(bool parallelLvds) { return parallelLvds ? kMaximumParallelLvds : kMaximum; }

    // SMPTE and raw data play whatever they are given; transport streams and test packets need a
    // bitrate within kMinimum..maximum.
    static bool isValid(StreamFileKind kind, std::uint64_t bitrate, std::uint64_t maximum);

    // What the typed edits are given: the values as typed (digits only; nullopt when the edit is
    // empty), the kind, whether re-mux is on and the maximum.
    struct Input {
        StreamFileKind kind = StreamFileKind::Dvb;
        std::optional<std::uint64_t> file;
        std::optional<std::uint64_t> output;
        bool remux = false;
        bool padding16 = false; // 188+16 output
        std::uint64_t maximum = kMaximum;
    };

    struct Result {
        // Edits checked and found invalid get a coloured background; one not checked stays valid.
        bool fileValid = true;
        bool outputValid = true;
        // The file bitrate, brought into kMinimum..maximum whenever an edit was invalid.
        std::uint32_t fileBitrate = 0;
        std::uint32_t outputBitrate = 0;
        // A valid file bitrate without re-mux is also the output bitrate; the output edit shows it.
        bool outputFollowsFile = false;
        // Word 2 is given for DVB and SMPTE only.
        std::optional<std::uint32_t> word2;
        std::uint32_t word3 = 0;
    };

    static Result validate(const Input& input);

    // Word 3: the output bitrate, raised by 204/188 (and one) when 16 padding bytes follow each
    // packet, truncated.
    static std::uint32_t outputWord(std::uint32_t outputBitrate, bool padding16);
};

}  // namespace zem::engine
