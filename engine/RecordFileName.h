#pragma once

#include <string>

namespace zem::engine {

// The name of file `index` of a loop recording into `path`: "%s-%d.%s" of the path without its
// extension, the index and the extension (rec.ts, 2 -> rec-2.ts). The extension is taken from the
// last path component only, so a dot in a directory name stays where it is (/data/v1.2/rec ->
// /data/v1.2/rec-0); a name without one gets "%s-%d". Index -1 is the path itself.
std::string loopFileName(const std::string& path, int index);

} // namespace zem::engine
