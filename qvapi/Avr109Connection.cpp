/*
 * Talks to an AVR109-style boot loader over a CommChannel. Each operation sends single-letter
 * commands, and any failed send, failed receive or refusal records a message through fail() and
 * returns false. transact handles commands that answer with carriage returns only, while the
 * identity queries read fixed-length replies. programFlash and readFlash walk whole pages, each
 * one preceded by an address command.
 */
#include "qvapi/Avr109Connection.h"

#include <algorithm>

namespace qvapi {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kFlash = 'F';
constexpr std::size_t kProgrammerIdLength = 7;

} // namespace

Avr109Connection::Avr109Connection(CommChannel& channel) : m_channel(channel)
{
}

// Stores the message for the caller and returns false, so callers can return its result directly.
bool Avr109Connection::fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool Avr109Connection::receive(std::uint8_t* data, std::size_t count, const char* what)
{
    if (!m_channel.receiveBytes(data, count))
        return fail(std::string(what) + ": " + m_channel.lastError().text);
    return true;
}

// Sends `bytes` and expects one carriage return for each of the `confirmations` commands in them.
bool Avr109Connection::transact(const std::vector<std::uint8_t>& bytes, std::size_t confirmations, const char* what)
{
    if (!m_channel.sendBytes(bytes.data(), bytes.size()))
        return fail(std::string(what) + ": " + m_channel.lastError().text);
    std::vector<std::uint8_t> answer(confirmations);
    if (!receive(answer.data(), answer.size(), what))
        return false;
    if (std::any_of(answer.begin(), answer.end(), [](std::uint8_t b) { return b != kCarriageReturn; }))
        return fail(std::string(what) + ": the boot loader refused");
    return true;
}

bool Avr109Connection::readProgrammerId(std::string& id)
{
    std::uint8_t text[kProgrammerIdLength] = {};
    const std::uint8_t command = 'S';
    if (!m_channel.sendByte(command))
        return fail(m_channel.lastError().text);
    if (!receive(text, sizeof(text), "programmer identifier"))
        return false;
    // All seven bytes are kept exactly as received, with no trimming.
    id.assign(text, text + sizeof(text));
    return true;
}

bool Avr109Connection::readSignature(std::array<std::uint8_t, 3>& signature)
{
    const std::uint8_t command = 's';
    if (!m_channel.sendByte(command))
        return fail(m_channel.lastError().text);
    return receive(signature.data(), signature.size(), "signature");
}

bool Avr109Connection::readVersion(std::string& version)
{
    std::uint8_t digits[2] = {};
    const std::uint8_t command = 'V';
    if (!m_channel.sendByte(command))
        return fail(m_channel.lastError().text);
    if (!receive(digits, sizeof(digits), "boot loader version"))
        return false;
    version.assign(digits, digits + sizeof(digits));
    return true;
}

bool Avr109Connection::enterProgrammingMode()
{
    return transact({'P'}, 1, "programming mode");
}

bool Avr109Connection::leaveProgrammingMode()
{
    return transact({'L'}, 1, "leaving programming mode");
}

bool Avr109Connection::eraseChip()
{
    return transact({'e'}, 1, "chip erase");
}

bool Avr109Connection::exitBootLoader()
{
    return transact({'E'}, 1, "exit");
}

std::vector<std::uint8_t> Avr109Connection::addressCommand(std::uint32_t byteAddress) const
{
    // The boot loader counts flash addresses in 16-bit words.
    const std::uint32_t word = byteAddress / 2;
    // For example, byte address 0x1234 is word 0x091A, sent as 'A', 0x09, 0x1A; only the low 16
    // bits of the word are sent.
    return {'A', static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

bool Avr109Connection::programFlash(const std::vector<std::uint8_t>& image, std::uint32_t first, std::uint32_t last,
                                    const PageDone& pageDone)
{
    // The range widens to whole pages and is clipped to the image: with 128-byte pages, first 200
    // and last 300 cover bytes 128 to 384, which is two pages.
    const std::size_t start = first / m_pageSize * m_pageSize;
    const std::size_t end = std::min<std::size_t>(image.size(), (std::size_t{last} / m_pageSize + 1) * m_pageSize);
    // If the image ends before the first page, nothing is sent and the result is true.
    for (std::size_t page = start; page < end; page += m_pageSize) {
        // The last page is short when the image ends inside it.
        const std::size_t size = std::min(m_pageSize, end - page);
        std::vector<std::uint8_t> command = addressCommand(static_cast<std::uint32_t>(page));
        command.insert(command.end(), {'B', static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), kFlash});
        command.insert(command.end(), image.begin() + static_cast<std::ptrdiff_t>(page),
                       image.begin() + static_cast<std::ptrdiff_t>(page + size));
        // Two confirmations are expected: one for the address command and one for the block write.
        if (!transact(command, 2, "page write"))
            return false;
        if (pageDone)
            pageDone(page + size - start, end - start);
    }
    return true;
}

bool Avr109Connection::readFlash(std::vector<std::uint8_t>& image, std::uint32_t first, std::uint32_t last,
                                 const PageDone& pageDone)
{
    const std::size_t start = first / m_pageSize * m_pageSize;
    // image must already hold the range, because it is written in place and never resized.
    const std::size_t end = std::min<std::size_t>(image.size(), (std::size_t{last} / m_pageSize + 1) * m_pageSize);
    for (std::size_t page = start; page < end; page += m_pageSize) {
        const std::size_t size = std::min(m_pageSize, end - page);
        std::vector<std::uint8_t> command = addressCommand(static_cast<std::uint32_t>(page));
        command.insert(command.end(), {'g', static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), kFlash});
        if (!m_channel.sendBytes(command.data(), command.size()))
            return fail(std::string("page read: ") + m_channel.lastError().text);
        std::uint8_t confirmation = 0;
        if (!receive(&confirmation, 1, "page read"))
            return false;
        // Only the address command is confirmed; the block read answers with the data alone.
        if (confirmation != kCarriageReturn)
            return fail("page read: the boot loader refused the address");
        if (!receive(image.data() + page, size, "page read"))
            return false;
        if (pageDone)
            pageDone(page + size - start, end - start);
    }
    return true;
}

} // namespace qvapi
