/*
 * Emulates the boot loader's byte dialogue. receive appends host bytes to an input buffer and runs
 * each command at its front once commandLength says all of its bytes are there. run appends
 * answers to the reply queue, which takeReplies drains oldest first. The word address set by 'A'
 * is shared by block write and block read, and each advances it by the words it moved.
 */
#include "ControllerBootLoader.h"

#include <algorithm>

namespace qvusb::emu {

namespace {

constexpr char kSoftwareId[] = "AVRBOOT";
constexpr char kSoftwareVersion[] = "10";
constexpr char kHardwareVersion[] = "10";
constexpr std::uint8_t kDeviceCode = 0x74;
constexpr std::uint8_t kUnknown = '?';
constexpr std::uint8_t kYes = 'Y';
constexpr std::uint8_t kFlashMemory = 'F';
constexpr std::uint8_t kLockBits = 0xFF;
constexpr std::uint8_t kFuseLow = 0xFF;
constexpr std::uint8_t kFuseHigh = 0xD8;
constexpr std::uint8_t kFuseExtended = 0xFF;

// Erased bytes are 0xFF; the first kFactoryProgramSize bytes get a pattern, clipped by min for a
// flash smaller than that.
std::vector<std::uint8_t> factoryFlash(const ControllerModel& model)
{
    std::vector<std::uint8_t> flash(model.flashSize, 0xFF);
    const std::size_t programmed = std::min(ControllerBootLoader::kFactoryProgramSize, flash.size());
    for (std::size_t i = 0; i < programmed; ++i)
        flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return flash;
}

} // namespace

ControllerBootLoader::ControllerBootLoader(const FaultPlan& faults, ControllerModel model)
    : m_faults(faults), m_model(model), m_flash(factoryFlash(model))
{
}

// The flash, word address and programming mode return to power-up state, but the block and exit
// counters are kept, and so are any pending input and unread replies.
void ControllerBootLoader::setModel(ControllerModel model)
{
    m_model = model;
    m_flash = factoryFlash(model);
    m_wordAddress = 0;
    m_programming = false;
}

void ControllerBootLoader::receive(const std::uint8_t* data, std::size_t length)
{
    m_input.insert(m_input.end(), data, data + length);
    // Runs every complete command already buffered. It stops when the front command's length is
    // not yet known (0) or its bytes are still short. The erase comes after run because run reads
    // the command in place from m_input.
    for (;;) {
        const std::size_t needed = commandLength();
        if (needed == 0 || m_input.size() < needed)
            return;
        run(needed);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(needed));
    }
}

std::size_t ControllerBootLoader::takeReplies(std::uint8_t* out, std::size_t capacity)
{
    const std::size_t count = std::min(capacity, m_replies.size());
    std::copy_n(m_replies.begin(), count, out);
    m_replies.erase(m_replies.begin(), m_replies.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

void ControllerBootLoader::dropPending()
{
    m_input.clear();
    m_replies.clear();
}

std::size_t ControllerBootLoader::commandLength() const
{
    if (m_input.empty())
        return 0;
    switch (m_input[0]) {
    case 'A': // address high, low
        return 3;
    case 'g': // size high, low, memory
        return 4;
    case 'B': // size high, low, memory, data
        if (m_input.size() < 3)
            return 0;
        // The block size is big-endian in bytes 1 and 2, after four header bytes. For example,
        // 'B', 0x01, 0x00, 'F' followed by 256 data bytes is 260 in all. Until three bytes have
        // arrived the size is unknown, so 0 is returned.
        return 4 + (std::size_t{m_input[1]} << 8 | m_input[2]);
    case 'T': // device code
    case 'x': // LED on
    case 'y': // LED off
        return 2;
    default:
        // Every other byte, including unknown ones, is a one-byte command.
        return 1;
    }
}

void ControllerBootLoader::run(std::size_t length)
{
    const std::uint8_t* command = m_input.data();
    switch (command[0]) {
    case 'S':
        m_replies.insert(m_replies.end(), kSoftwareId, kSoftwareId + sizeof(kSoftwareId) - 1);
        break;
    case 'V':
        m_replies.insert(m_replies.end(), kSoftwareVersion, kSoftwareVersion + 2);
        break;
    case 'v':
        m_replies.insert(m_replies.end(), kHardwareVersion, kHardwareVersion + 2);
        break;
    case 'p':
        reply('S'); // a serial programmer
        break;
    case 'a':
        reply(kYes); // the address auto-increments
        break;
    case 'b':
        reply(kYes);
        reply(static_cast<std::uint8_t>(m_model.pageSize >> 8));
        reply(static_cast<std::uint8_t>(m_model.pageSize));
        break;
    case 's':
        m_replies.insert(m_replies.end(), m_model.signature.begin(), m_model.signature.end());
        break;
    case 't':
        reply(kDeviceCode);
        reply(0);
        break;
    case 'T':
    case 'x':
    case 'y':
    case 'L':
        // Only 'L' changes state; the other three are just acknowledged.
        if (command[0] == 'L')
            m_programming = false;
        reply(kCarriageReturn);
        break;
    case 'P':
        if (m_faults.refusesProgrammingMode()) {
            reply(kUnknown);
            break;
        }
        m_programming = true;
        reply(kCarriageReturn);
        break;
    case 'e':
        std::fill(m_flash.begin(), m_flash.end(), std::uint8_t{0xFF});
        reply(kCarriageReturn);
        break;
    case 'A':
        // A word address: 'A', 0x01, 0x00 selects word 256, which is byte 512 of the flash.
        m_wordAddress = static_cast<std::uint32_t>(command[1] << 8 | command[2]);
        reply(kCarriageReturn);
        break;
    case 'B':
        // A block for other memory is refused, but its data bytes were counted in its length and
        // are still consumed.
        if (command[3] != kFlashMemory) {
            reply(kUnknown);
            break;
        }
        writeBlock(length - 4, command + 4);
        break;
    case 'g':
        if (command[3] != kFlashMemory) {
            reply(kUnknown);
            break;
        }
        readBlock(std::size_t{command[1]} << 8 | command[2]);
        break;
    case 'r':
        reply(kLockBits);
        break;
    case 'F':
        reply(kFuseLow);
        break;
    case 'N':
        reply(kFuseHigh);
        break;
    case 'Q':
        reply(kFuseExtended);
        break;
    case 'E':
        m_programming = false;
        ++m_exits;
        reply(kCarriageReturn);
        break;
    case 0x1B: // escape: the programmer resynchronises, no answer
        break;
    default:
        reply(kUnknown);
        break;
    }
}

void ControllerBootLoader::writeBlock(std::size_t size, const std::uint8_t* data)
{
    // Example on the 64 KiB model: word address 64 and size 128 give start byte 128, which passes.
    // After the write the word address is 128.
    const std::size_t start = std::size_t{m_wordAddress} * 2;
    // Whole words, within one page and within the flash.
    if (size == 0 || size % 2 != 0 || size > m_model.pageSize || start + size > m_flash.size()) {
        reply(kUnknown);
        return;
    }
    // Programming only clears bits; erased bytes take the data as it is.
    for (std::size_t i = 0; i < size; ++i)
        m_flash[start + i] &= data[i];
    m_wordAddress += static_cast<std::uint32_t>(size / 2);
    ++m_blocksWritten;
    reply(kCarriageReturn);
}

void ControllerBootLoader::readBlock(std::size_t size)
{
    const std::size_t start = std::size_t{m_wordAddress} * 2;
    // Unlike a write, a read is not limited to a page; it only has to be a non-zero, even size
    // that stays inside the flash.
    if (size == 0 || size % 2 != 0 || start + size > m_flash.size()) {
        reply(kUnknown);
        return;
    }
    m_replies.insert(m_replies.end(), m_flash.begin() + static_cast<std::ptrdiff_t>(start),
                     m_flash.begin() + static_cast<std::ptrdiff_t>(start + size));
    m_wordAddress += static_cast<std::uint32_t>(size / 2);
}

} // namespace qvusb::emu
