// The stand-alone controller's boot loader as the host reaches it over the board's byte channel:
// the self-programming dialogue of Atmel's AVR109 (identification, programming mode, chip erase,
// word address, page-wise block write and read, lock and fuse reads, exit). Bytes from the host
// may arrive split anywhere; a command runs once all of its bytes are there, and its answer waits
// in the reply queue until the host reads it.
//
// The flash behaves like flash: a block write can only clear bits, so a page must be erased
// before it takes new contents. It leaves the factory with a program in its first kilobyte.
//
// Not locked: the device calls it with its own lock held.
#pragma once

#include "FaultPlan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qvusb::emu {

struct ControllerModel {
    std::array<std::uint8_t, 3> signature; // in the order the read-signature command answers
    std::size_t pageSize;
    std::size_t flashSize;
};

inline constexpr ControllerModel kController64k{{0x1E, 0x96, 0x42}, 128, 64u * 1024u};
inline constexpr ControllerModel kController128k{{0x1E, 0x97, 0x42}, 256, 128u * 1024u};

class ControllerBootLoader {
public:
    static constexpr std::uint8_t kCarriageReturn = 0x0D;
    static constexpr std::size_t kFactoryProgramSize = 1024;

    ControllerBootLoader(const FaultPlan& faults, ControllerModel model);

    // Bytes from the host, and the answers waiting for it (at most `capacity`, oldest first).
    void receive(const std::uint8_t* data, std::size_t length);
    std::size_t takeReplies(std::uint8_t* out, std::size_t capacity);
    // The channel was closed: a half-sent command and unread answers are dropped.
    void dropPending();

    // Another controller on the board (a test of the signature check); its flash is the factory's.
    void setModel(ControllerModel model);
    const ControllerModel& model() const { return m_model; }
    const std::vector<std::uint8_t>& flash() const { return m_flash; }
    bool programmingMode() const { return m_programming; }
    // Block writes to the flash since power-up.
    unsigned blocksWritten() const { return m_blocksWritten; }
    // The host ended the boot loader: the controller starts its application.
    unsigned exits() const { return m_exits; }

private:
    // Bytes the command at the front of the input needs in all; 0 while that is not known yet.
    std::size_t commandLength() const;
    void run(std::size_t length);
    void reply(std::uint8_t byte) { m_replies.push_back(byte); }
    void writeBlock(std::size_t size, const std::uint8_t* data);
    void readBlock(std::size_t size);

    const FaultPlan& m_faults;
    ControllerModel m_model;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_input;
    std::deque<std::uint8_t> m_replies;
    std::uint32_t m_wordAddress = 0;
    bool m_programming = false;
    unsigned m_blocksWritten = 0;
    unsigned m_exits = 0;
};

} // namespace qvusb::emu
