#pragma once

#include <cstdint>
#include <string>

class CDecodeStream;

namespace zem::engine {

// Runs a whole file through one decoder for analysis, exactly as a play moves it: blocks read
// after a sector of reserve, InsertStreamData, then CopyStreamData so that each partial packet
// continues in the next block. Nothing is sent anywhere; what is left is the decoder's PID and
// program lists, rendered into its trees at the end.
class FileAnalysisRun {
public:
    struct Result {
        bool ok = false;
        int errorCode = 0;           // errno of a failed open or read
        std::uint64_t bytesRead = 0;
        std::uint64_t blocks = 0;
        std::uint64_t blocksOutOfSync = 0;  // InsertStreamData answered 0 (synchronisation lost)
        // Positions where a sync byte was missing during this run; the decoder's own count runs over
        // its whole life, examinations included.
        int syncLosses = 0;
    };

    // decoder's PID and program trees must be set; both lists are replaced first.
    static Result run(const std::string& path, CDecodeStream& decoder);
};

}  // namespace zem::engine
