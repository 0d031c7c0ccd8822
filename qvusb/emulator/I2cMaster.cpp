/*
 * Runs the I2C master's chunks against the memories on its bus. registersWritten reads the header
 * and data bytes back from the register file and decodes them in the chosen header form. It runs
 * the bytes through an I2cDevice and writes the status and any read bytes into fixed register
 * words. beforeRead then reports busy for the configured number of status reads. In the byte form,
 * m_open carries one bus transaction across several chunks.
 */
#include "I2cMaster.h"

#include "ModulatorMailbox.h"

#include <qvusb/QvUsbProtocol.h>

#include <algorithm>

namespace qvusb::emu {

namespace {

// A write must reach this byte, so that the header is complete, before a chunk runs.
constexpr std::uint8_t kHeaderEnd = kI2cHeader + 3;
constexpr std::uint8_t kStatusByte = kI2cStatus + 3;
constexpr std::uint8_t kReadFlag = 0x10;
constexpr std::uint8_t kWideAddressFlag = 0x01;
constexpr std::uint8_t kSelectBit3Flag = 0x08;
constexpr std::uint8_t kStartFlag = 0x01;
constexpr std::uint8_t kStopFlag = 0x02;

} // namespace

I2cMemory::I2cMemory(std::size_t size, unsigned addressBytes) : m_bytes(size, 0), m_addressBytes(addressBytes)
{
}

void I2cMemory::start(bool read)
{
    // A write begins with the address; a read goes on from where the pointer is.
    m_addressLeft = read ? 0 : m_addressBytes;
    // A write start assembles the address from zero. A read start keeps the pointer, so a repeated
    // start after the address bytes reads from there.
    if (!read)
        m_pointer = 0;
}

void I2cMemory::writeByte(std::uint8_t value)
{
    if (m_addressLeft > 0) {
        // High byte first, reduced after each byte: in the 4096-byte memory, 0x12 then 0x34 gives
        // 0x1234 = 4660, which becomes 564.
        m_pointer = ((m_pointer << 8) | value) % m_bytes.size();
        --m_addressLeft;
        return;
    }
    m_bytes[m_pointer] = value;
    // Wraps at the end, so 256 bytes written from address 0 in the small memory come back round to
    // 0.
    m_pointer = (m_pointer + 1) % m_bytes.size();
}

std::uint8_t I2cMemory::readByte()
{
    const std::uint8_t value = m_bytes[m_pointer];
    m_pointer = (m_pointer + 1) % m_bytes.size();
    return value;
}

I2cMaster::I2cMaster(const FaultPlan& faults) : m_faults(faults)
{
    m_devices[kSmallMemory] = std::make_unique<I2cMemory>(256, 1);
    m_devices[kWideMemory] = std::make_unique<I2cMemory>(4096, 2);
}

const I2cMemory* I2cMaster::memory(std::uint8_t busAddress) const
{
    const auto found = m_devices.find(busAddress);
    return found == m_devices.end() ? nullptr : found->second.get();
}

I2cDevice* I2cMaster::device(std::uint8_t busAddress)
{
    const auto found = m_devices.find(busAddress);
    return found == m_devices.end() ? nullptr : found->second.get();
}

std::uint8_t I2cMaster::runRegisterForm(const std::uint8_t* header, const std::uint8_t* data, bool read,
                                        std::vector<std::uint8_t>& answer)
{
    // Bits 5..7 of byte 1, plus byte 2's bit 3 as the fourth bit: 0x40 with that bit clear gives
    // select 2, the small memory at 0x52.
    const unsigned select = ((header[1] >> 5) & 0x7) | ((header[2] & kSelectBit3Flag) != 0 ? 0x8 : 0);
    // Bits 1..3 of byte 1 are the low bits and bits 1..2 of byte 2 the high ones: byte 1 = 0x08
    // with byte 2 = 0 gives 4 bytes.
    const unsigned length = ((header[1] >> 1) & 0x7) | (((header[2] >> 1) & 0x3) << 3);
    const bool wide = (header[2] & kWideAddressFlag) != 0;
    I2cDevice* target = device(static_cast<std::uint8_t>(kSelectBase + select));
    // The header's read flag must agree with where the chunk began; a mismatch is treated like an
    // absent device.
    if (target == nullptr || (read != ((header[1] & kReadFlag) != 0)))
        return kNoAcknowledge;
    // The register address goes out as a write. A wide address sends byte 3 first as the high
    // byte, and the repeated start for a read keeps the pointer it set.
    target->start(false);
    if (wide)
        target->writeByte(header[3]);
    target->writeByte(header[0]);
    if (read) {
        target->start(true);
        for (unsigned i = 0; i < length; ++i)
            answer.push_back(target->readByte());
    } else {
        for (unsigned i = 0; i < length; ++i)
            target->writeByte(data[i]);
    }
    return 0;
}

std::uint8_t I2cMaster::runByteForm(const std::uint8_t* header, const std::uint8_t* data, bool read,
                                    std::vector<std::uint8_t>& answer)
{
    const unsigned length = std::min<unsigned>(header[1], kI2cLongChunk);
    // Without the start flag the chunk continues on the device opened earlier. A start to an
    // address nobody answers leaves no device open, so later chunks fail until the next start.
    if ((header[2] & kStartFlag) != 0) {
        m_open = device(header[0] & 0x7F);
        if (m_open != nullptr)
            m_open->start(read);
    }
    if (m_open == nullptr)
        return kNoAcknowledge;
    for (unsigned i = 0; i < length; ++i) {
        if (read)
            answer.push_back(m_open->readByte());
        else
            m_open->writeByte(data[i]);
    }
    if ((header[2] & kStopFlag) != 0)
        m_open = nullptr;
    return 0;
}

void I2cMaster::registersWritten(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers)
{
    const bool longWrite = start == kI2cLongWrite;
    const bool shortWrite = start == kI2cShortWrite;
    // Only writes that begin at one of the three chunk addresses run a chunk.
    if (!(longWrite || shortWrite || start == kI2cHeader) || !rangeCovers(start, length, kHeaderEnd))
        return;
    std::uint8_t header[4];
    for (unsigned i = 0; i < 4; ++i)
        header[i] = registers.readByte(static_cast<std::uint8_t>(kI2cHeader + i));
    std::uint8_t data[kI2cLongChunk] = {};
    // A full long chunk is always read from the start address; the form functions use only the
    // bytes their length asks for.
    for (unsigned i = 0; i < kI2cLongChunk; ++i)
        data[i] = registers.readByte(static_cast<std::uint8_t>(start + i));
    const bool read = start == kI2cHeader;
    std::vector<std::uint8_t> answer;
    ++m_transfers;
    const std::uint8_t status = m_form == I2cHeaderForm::Register ? runRegisterForm(header, data, read, answer)
                                                                  : runByteForm(header, data, read, answer);
    // Padded with zeros so every answer word is written; a write chunk clears the read data.
    answer.resize(kI2cLongChunk, 0);
    std::uint32_t first = 0;
    for (unsigned i = 0; i < 4; ++i)
        first |= std::uint32_t(answer[i]) << (8 * i);
    // The status lands in the word's top byte, byte 155, and this also clears any busy bit left
    // from before.
    registers.setWord(kI2cStatus / 4, std::uint32_t(status) << 24);
    registers.setWord(kI2cStatus / 4 + 1, first);
    for (unsigned word = 0; word < 3; ++word) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i)
            value |= std::uint32_t(answer[4 + 4 * word + i]) << (8 * i);
        registers.setWord(kI2cReadData / 4 + word, value);
    }
    // Arms the busy count for the status reads that follow.
    m_busyLeft = m_busyReads;
}

void I2cMaster::beforeRead(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers)
{
    if (!rangeCovers(start, length, kStatusByte))
        return;
    // With setBusyReads(2), the first two status reads show busy and the third shows it clear; the
    // stuck fault keeps busy set regardless.
    const bool busy = m_faults.i2cStuck() || m_busyLeft > 0;
    if (m_busyLeft > 0)
        --m_busyLeft;
    const std::uint32_t busyBit = std::uint32_t(kI2cBusy) << 24;
    const std::uint32_t status = registers.word(kI2cStatus / 4);
    registers.setWord(kI2cStatus / 4, busy ? status | busyBit : status & ~busyBit);
}

} // namespace qvusb::emu
