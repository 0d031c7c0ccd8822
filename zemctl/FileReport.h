#pragma once

#include "zemctl/TextTree.h"

#include "engine/DecoderWithTrees.h"
#include "engine/FileAnalysisRun.h"
#include "engine/PlayFileModel.h"

#include <string>

namespace zemctl {

// Everything zemctl info knows of a file: the playback tab's examination (file figures and the
// "File Information" tree), then the whole file through the same decoder (PID and program lists
// with their trees).
class FileReport {
public:
    FileReport() = default;
    FileReport(const FileReport&) = delete;
    FileReport& operator=(const FileReport&) = delete;

    // Examines and analyses path. false with error() set when the file cannot be read or holds no
    // transport stream.
    bool load(const std::string& path);
    const std::string& error() const { return m_error; }

    const zem::engine::PlayFileModel& model() const { return m_model; }
    const CDecodeStream& decoder() const { return m_analysis.decoder; }
    const zem::engine::FileAnalysisRun::Result& run() const { return m_run; }
    const TextTree& fileInformationTree() const { return m_fileInformation; }
    const TextTree& pidTree() const { return m_analysis.pidTree; }
    const TextTree& programTree() const { return m_analysis.programTree; }

private:
    zem::engine::DecoderWithTrees<TextTree> m_analysis;
    zem::engine::PlayFileModel m_model;
    TextTree m_fileInformation;
    zem::engine::FileAnalysisRun::Result m_run;
    std::string m_error;
};

}  // namespace zemctl
