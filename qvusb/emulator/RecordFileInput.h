// A transport-stream file as a board's record input: its packets, from the first sync byte on, in
// file order and again from the start at its end, so that what a board records from it can be
// compared with the file. A packet cut off at the end of the file is not part of the loop. Files
// are read in large blocks through one descriptor; a file that shrinks while it is read loops at
// its new end.
#pragma once

#include "PacketInput.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvusb::emu {

class RecordFileInput final : public PacketInput {
public:
    // Opens the file and finds its packets; nullptr with `error` set when it cannot be read or
    // holds no 188- or 204-byte transport stream.
    static std::unique_ptr<RecordFileInput> open(const std::filesystem::path& path, std::string& error);
    ~RecordFileInput() override;
    RecordFileInput(const RecordFileInput&) = delete;
    RecordFileInput& operator=(const RecordFileInput&) = delete;

    std::size_t packetSize() const override { return m_packetSize; }
    void nextPacket(std::uint8_t* out) override;

    // Byte offset of the first packet in the file.
    std::uint64_t firstPacketOffset() const { return m_first; }
    std::uint64_t packetCount() const { return m_packets; }

private:
    RecordFileInput(int fd, std::size_t packetSize, std::uint64_t first, std::uint64_t packets);
    bool refill();

    int m_fd;
    std::size_t m_packetSize;
    std::uint64_t m_first;
    std::uint64_t m_packets;       // whole packets from m_first to the end of the file
    std::uint64_t m_nextPacket = 0; // index of the next packet to read into the buffer
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_bufferFill = 0;
    std::size_t m_bufferRead = 0;
};

} // namespace qvusb::emu
