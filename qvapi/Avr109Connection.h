#pragma once

// The dialogue with a controller's self-programming boot loader (Atmel AVR109) over a byte
// channel: identification, programming mode, chip erase, and the flash written and read back
// page by page with the word address set before each page. Every command that the boot loader
// confirms with a carriage return is checked for it; anything else fails the command with the
// reason in lastError().
//
// Used by one thread; the page callbacks run on it.

#include "qvapi/CommChannel.h"
#include "qvapi/Export.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvapi {

class QVAPI_API Avr109Connection {
public:
    // Called after each page with the bytes done so far and the bytes of the whole range.
    using PageDone = std::function<void(std::size_t done, std::size_t total)>;

    explicit Avr109Connection(CommChannel& channel);

    bool readProgrammerId(std::string& id);
    bool readSignature(std::array<std::uint8_t, 3>& signature);
    bool readVersion(std::string& version);
    bool enterProgrammingMode();
    bool leaveProgrammingMode();
    bool eraseChip();
    // Ends the boot loader: the controller starts the program in its flash.
    bool exitBootLoader();

    void setPageSize(std::size_t pageSize) { m_pageSize = pageSize; }
    // Writes the pages that hold image bytes first..last (inclusive) from `image`, which covers
    // the whole flash.
    bool programFlash(const std::vector<std::uint8_t>& image, std::uint32_t first, std::uint32_t last,
                      const PageDone& pageDone);
    // Reads the same pages back into `image`.
    bool readFlash(std::vector<std::uint8_t>& image, std::uint32_t first, std::uint32_t last, const PageDone& pageDone);

    const std::string& lastError() const { return m_error; }

private:
    bool transact(const std::vector<std::uint8_t>& bytes, std::size_t confirmations, const char* what);
    bool receive(std::uint8_t* data, std::size_t count, const char* what);
    std::vector<std::uint8_t> addressCommand(std::uint32_t byteAddress) const;
    bool fail(const std::string& text);

    CommChannel& m_channel;
    std::size_t m_pageSize = 128;
    std::string m_error;
};

} // namespace qvapi
