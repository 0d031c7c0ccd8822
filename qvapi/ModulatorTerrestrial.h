#pragma once

// The modulator core access of a board: 32-bit steps through the mailbox in the FPGA register
// file, and the core's non-volatile area in the board's private EEPROM. Each step takes the
// board's register-access lock for its FPGA transfers only, so a multi-word access is not atomic
// against another thread using the same core.

#include "qvapi/ModulatorInterface.h"

#include <atomic>
#include <chrono>

class CQVBoard;

class QVAPI_API CModulatorTerrestrial : public CModulatorInterface {
public:
    // Status reads before the mailbox counts as stuck, and reads of a read command's answer.
    static constexpr int kMailboxPolls = 1000;
    static constexpr int kAnswerPolls = 1001;
    // The core's non-volatile area: private EEPROM offsets 8..129.
    static constexpr std::uint32_t kNonVolatileOffset = 8;
    static constexpr std::uint32_t kNonVolatileSize = 122;

    explicit CModulatorTerrestrial(CQVBoard& board);

    BOOL readCoreRegisters(std::uint16_t address, std::uint8_t* buffer, std::uint32_t length) override;
    BOOL writeCoreRegisters(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) override;
    void wait(std::uint32_t milliseconds) override;
    BOOL readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length) override;
    BOOL writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length) override;

    // Length of one millisecond of Wait and of the mailbox polls: the hardware needs real ones,
    // tests of the programming sequences shorten them.
    void setWaitUnit(std::chrono::microseconds unit) { m_waitUnit = unit.count(); }

private:
    bool waitForMailbox();
    bool busy(const std::uint8_t* status) const;

    CQVBoard& m_board;
    std::atomic<std::int64_t> m_waitUnit{1000};
};
