#pragma once

#include "engine/FileAnalysisRun.h"

#include <cstdint>

class CDecodeStream;
class CPID_List;

namespace zem::engine {
class PlayFileModel;
}

namespace zemctl {

class JsonWriter;
class TextTree;

// What zemctl info writes as JSON: the file figures, every known PID with its counters, every
// program with its service texts and streams, and the three trees.
class InfoJson {
public:
    struct Trees {
        const TextTree& fileInformation;
        const TextTree& pids;
        const TextTree& programs;
    };

    static void write(JsonWriter& json, const zem::engine::PlayFileModel& model, const CDecodeStream& decoder,
                      const zem::engine::FileAnalysisRun::Result& run, const Trees& trees);

    // The "pids" and "programs" members, for a stream analysed live (zemctl monitor).
    static void writePids(JsonWriter& json, const CDecodeStream& decoder);
    static void writePrograms(JsonWriter& json, const CDecodeStream& decoder);

private:
    static void writeFile(JsonWriter& json, const zem::engine::PlayFileModel& model);
    static void writePid(JsonWriter& json, const CPID_List& pids, int pid);
    // Over all 8192 PIDs, announced or not.
    static void writeErrorTotals(JsonWriter& json, const CDecodeStream& decoder);
};

}  // namespace zemctl
