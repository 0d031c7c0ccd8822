#include "engine/DiagnosticTrace.h"

#include <cstdarg>
#include <cstdio>

namespace zem {

void diagnosticTrace(const char* format, ...)
{
    // Formatted on the stack: the callers are streaming threads that must not allocate for a warning.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace zem
