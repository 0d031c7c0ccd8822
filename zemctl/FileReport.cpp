/*
 * Fills a FileReport in two steps: the model examines the file through the report's own decoder
 * and the File Information tree is built from that, then, only once a transport stream was found,
 * the whole file runs through the same decoder.
 */
#include "zemctl/FileReport.h"

#include "engine/FileInformationTree.h"

#include <cstring>

namespace zemctl {

using zem::engine::FileAnalysisRun;
using zem::engine::FileInformationTree;

bool FileReport::load(const std::string& path)
{
    m_error.clear();
    m_model.setPath(path);
    const bool valid = m_model.examineTransportStream(m_analysis.decoder);
    // The tree is built before the checks, so it shows what the examination found even when load
    // fails.
    FileInformationTree::show(m_model, m_fileInformation);
    if (!valid) {
        m_error = "cannot read " + path + ": " + std::strerror(m_model.errorCode());
        return false;
    }
    if (m_model.packetSize() == 0) {
        m_error = path + ": no transport stream found (no sync bytes at 188, 192, 204 or 208 byte spacing" +
                  (m_model.size() == 0 ? std::string("; the file is empty)") : std::string(")"));
        return false;
    }
    m_run = FileAnalysisRun::run(path, m_analysis.decoder);
    if (!m_run.ok) {
        m_error = "cannot read " + path + ": " + std::strerror(m_run.errorCode);
        return false;
    }
    return true;
}

}  // namespace zemctl
