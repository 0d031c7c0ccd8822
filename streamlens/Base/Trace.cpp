#include "streamlens/Base/Trace.h"

#include <cstdio>
#include <unistd.h>

namespace streamlens {

void traceAllocationFailure(const char* file, int line, const char* message)
{
    // Formatting into a bounded stack buffer: no allocation while memory is short.
    char text[1024];
    std::snprintf(text, sizeof text, "%s(%d) : [%X] %s\n", file, line, static_cast<unsigned>(gettid()), message);
    std::fputs(text, stderr);
}

}  // namespace streamlens
