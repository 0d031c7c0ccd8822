#include "engine/RecordFileName.h"

namespace zem::engine {

std::string loopFileName(const std::string& path, int index)
{
    if (index < 0)
        return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A leading dot makes a hidden name, not an extension.
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string number = "-" + std::to_string(index);
    if (!hasExtension)
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

} // namespace zem::engine
