#pragma once

#include "streamlens/Base/Export.h"

#include <cstdint>

// Damages the outgoing stream in bursts: single bits flipped (mode 1), bytes inverted (mode 2)
// or whole packets inverted (mode 3). Positions run on from one block to the next, so the pattern
// does not depend on how the caller cuts the stream into blocks.
class STREAMLENS_API CErrorInsertion {
public:
    // The caller's mode numbers (the settings store keeps them as they are).
    static constexpr int kNone = 0;
    static constexpr int kBit = 1;
    static constexpr int kByte = 2;
    static constexpr int kPacket = 3;

    // Stores the pattern and places its first error `distance` units from the start of the next
    // block. packetSize is the packet size known now (0 before the first synchronisation).
    // A distance or count below 1 is taken as 1: a zero distance would never move the pattern on.
    void SetErrorInsertion(int mode, std::int64_t distance, std::int64_t count, int packetSize);
    void EnableErrorInserion(int enable) { m_enabled = enable; }
    int isEnabled() const { return m_enabled; }

    // Damages data[0 .. length) with packet size S and moves the pattern past the range.
    void DoErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize);

    int GetMode() const { return m_mode; }
    std::int64_t getDistance() const { return m_distance; }
    std::int64_t getCount() const { return m_count; }
    std::int64_t getPosition() const { return m_position; }
    int getBit() const { return m_bit; }
    std::int64_t getRemaining() const { return m_remaining; }

private:
    void DoBitErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize);
    void DoByteErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize);
    void DoPacketErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize);

    int m_enabled = 0;
    int m_mode = kNone;
    std::int64_t m_distance = 1;
    std::int64_t m_count = 1;
    std::int64_t m_position = 0;  // byte offset of the next error, relative to the next block
    int m_bit = 0;
    std::int64_t m_remaining = 0;
};
