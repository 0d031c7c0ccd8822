#pragma once

// The I2C master in a board's FPGA, as both bus flavours drive it: one chunk of at most 16 bytes
// per transfer, started by its 4-byte header, then the status polled until the master is done.
// The header's coding is the caller's. Failed transfers leave their error value pending on the
// bus object that owns this master.

#include "qvapi/BoardTypes.h"
#include "qvapi/I2cBus.h"

#include <atomic>
#include <cstdint>

class CQVBoard;

namespace qvapi {

class FpgaI2cMaster {
public:
    // Status polls, one per millisecond, before a transfer counts as timed out.
    static constexpr int kStatusPolls = 500;

    explicit FpgaI2cMaster(CQVBoard& board);

    using Header = std::uint8_t[4];
    // Writes `length` (at most 16) bytes: chunks above 4 bytes go through the long write register.
    bool writeChunk(const Header& header, const std::uint8_t* data, std::uint32_t length);
    // `failure` is the error a failed chunk leaves: a read that sends its register address first
    // fails as a read.
    bool writeLongChunk(const Header& header, const std::uint8_t* data, std::uint32_t length,
                        _DVBSource_Error_ failure = DVBSOURCE_WRITE_FAILED);
    // Reads `length` (at most 16) bytes.
    bool readChunk(const Header& header, std::uint8_t* buffer, std::uint32_t length);

    BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length);
    BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length);
    _DVBSource_Error_ takePendingError();

private:
    bool send(std::uint8_t address, const Header& header, const std::uint8_t* data, std::uint32_t room,
              std::uint32_t length, _DVBSource_Error_ failure);
    enum class Wait { Idle, TimedOut, Unreadable };
    // Polls the status until the master is idle and gives its status byte.
    Wait waitIdle(std::uint8_t& status);
    // Ends a transfer: `failure` is the error of the direction, a time-out is reported as one.
    bool finish(Wait wait, std::uint8_t status, _DVBSource_Error_ failure);
    bool fail(_DVBSource_Error_ error);

    CQVBoard& m_board;
    std::atomic<int> m_pending{DVBSOURCE_NO_ERROR};
};

} // namespace qvapi
