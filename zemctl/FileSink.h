#pragma once

#include "engine/FilePassLoop.h"

#include <string>

namespace zemctl {

// Writes the blocks of a pass loop to a file, in order, whole. The null-packet pads the play
// engine puts around starts and ends are for the device only and do not belong in the file.
class FileSink : public zem::engine::PassSink {
public:
    FileSink() = default;
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Creates or truncates path; returns 0 or the errno of the failure.
    int open(const std::string& path);
    // Closes the file; returns 0 or the errno of a failed close (a late write error).
    int close();

    bool send(std::uint8_t* data, std::size_t length, std::size_t headroom) override;

    std::uint64_t bytesWritten() const { return m_bytesWritten; }
    int lastError() const { return m_lastError; }

private:
    int m_fd = -1;
    int m_lastError = 0;
    std::uint64_t m_bytesWritten = 0;
};

}  // namespace zemctl
