#include "engine/DiagnosticTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include <syslog.h>

namespace zem {

namespace {
std::atomic<bool> traceOnStandardOutput{true};
}  // namespace

void setDiagnosticTraceOnStandardOutput(bool on)
{
    traceOnStandardOutput = on;
}

void debuggerOutput(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    syslog(LOG_USER | LOG_DEBUG, "%s", text);
}

void diagnosticTrace(const char* format, ...)
{
    // Formatted on the stack: the callers are streaming threads that must not allocate for a warning.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
    if (traceOnStandardOutput) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

}  // namespace zem
