#pragma once

namespace zem {

// The station's diagnostic trace: one printf-formatted text of at most 1024 bytes (longer texts
// are cut), written to standard error, where a debugger or the journal picks it up, and to
// standard output. Streaming threads send their warnings here instead of showing a message box.
// The text carries its own line end.
void diagnosticTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether the trace also goes to standard output (it does unless told otherwise). A command whose
// standard output is its result (zemctl with --json) keeps it to standard error.
void setDiagnosticTraceOnStandardOutput(bool on);

// A note for a developer's debugger only, never for the operator's terminal: the system log at
// debug priority, where `journalctl -p debug` shows it.
void debuggerOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zem
