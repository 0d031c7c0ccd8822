#include "FpgaRegisterFile.h"

namespace qvusb::emu {

namespace {

struct PowerUpWord {
    unsigned index;
    std::uint32_t value;
};

// Capture and play configuration as the boards leave the factory: the play configuration has
// re-mux on (bits 6 and 14); the input is in sync, carrier and lock (bits 2..4) with a valid
// bitrate measurement (bit 5). Words 8 and 9 follow the input and are filled in by the device.
constexpr PowerUpWord kPowerUp[] = {
    {reg::kCaptureControl, 0x08016001},
    {reg::kPlayControl, 0x08064845},
    {reg::kFileBitrate, 40000000},
    {reg::kOutputBitrate, 40000000},
    {reg::kBurstSize, 1},
    {reg::kAudioSelect1, 0x10000000},
    {reg::kAudioSelect2, 0x10000000},
    {reg::kStatus, 0x0040003C},
    {reg::kAudioChannels, 15},
};

} // namespace

FpgaRegisterFile::FpgaRegisterFile(std::uint16_t pidCapacity) : m_pidCapacity(pidCapacity)
{
    for (const PowerUpWord& word : kPowerUp)
        setWord(word.index, word.value);
    refreshPidInfo();
}

std::uint32_t FpgaRegisterFile::word(unsigned index) const
{
    const std::size_t base = (index * 4u) % kSize;
    return static_cast<std::uint32_t>(m_bytes[base]) | (static_cast<std::uint32_t>(m_bytes[base + 1]) << 8) |
           (static_cast<std::uint32_t>(m_bytes[base + 2]) << 16) | (static_cast<std::uint32_t>(m_bytes[base + 3]) << 24);
}

void FpgaRegisterFile::setWord(unsigned index, std::uint32_t value)
{
    const std::size_t base = (index * 4u) % kSize;
    for (std::size_t i = 0; i < 4; ++i)
        m_bytes[base + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

RegisterStrobes FpgaRegisterFile::writeByte(std::uint8_t address, std::uint8_t value)
{
    RegisterStrobes strobes;
    if (address >= reg::kPidWindowAddress && address < reg::kPidWindowAddress + 4) {
        const unsigned offset = address - reg::kPidWindowAddress;
        m_pidIn[offset] = value;
        if (offset == 3) {
            const std::uint32_t entry = m_pidIn[0] | (m_pidIn[1] << 8) | (m_pidIn[2] << 16) |
                                        (static_cast<std::uint32_t>(m_pidIn[3]) << 24);
            if (m_pids.size() < m_pidCapacity)
                m_pids.push_back(entry);
            refreshPidInfo();
        }
        return strobes;
    }
    const unsigned index = address / 4u;
    const std::uint32_t before = word(index);
    m_bytes[address] = value;
    if (index == reg::kCaptureControl || index == reg::kPlayControl) {
        std::uint32_t current = word(index);
        if (current & reg::kFifoReset) {
            (index == reg::kCaptureControl ? strobes.resetRecordFifo : strobes.resetPlayFifo) = true;
            current &= ~reg::kFifoReset;
        }
        if (index == reg::kCaptureControl && (current & reg::kPidClear)) {
            m_pids.clear();
            m_pidCursor = 0;
            current &= ~reg::kPidClear;
            refreshPidInfo();
        }
        setWord(index, current);
    } else if (index == reg::kFlashControl) {
        // The flash strobes act on their rising edge and keep their value, so a control word
        // written again with a strobe still set does not reset a transfer under way.
        const std::uint32_t rising = word(index) & ~before;
        strobes.resetFlashWrite = (rising & reg::kFlashWriteReset) != 0;
        strobes.resetFlashRead = (rising & reg::kFlashReadReset) != 0;
    }
    return strobes;
}

std::uint8_t FpgaRegisterFile::readByte(std::uint8_t address)
{
    if (address >= reg::kPidWindowAddress && address < reg::kPidWindowAddress + 4) {
        const unsigned offset = address - reg::kPidWindowAddress;
        if (offset == 0) {
            m_pidOut = 0;
            // The read cursor goes round the table: every reader that reads the count of entries
            // the table size word gives gets the whole table, however often it is read.
            if (!m_pids.empty()) {
                m_pidCursor %= m_pids.size();
                m_pidOut = m_pids[m_pidCursor++] | reg::kPidEntryValid;
            }
        }
        return static_cast<std::uint8_t>(m_pidOut >> (8 * offset));
    }
    return m_bytes[address];
}

void FpgaRegisterFile::refreshPidInfo()
{
    setWord(reg::kPidTableInfo, m_pidCapacity | (static_cast<std::uint32_t>(m_pids.size()) << 16));
}

} // namespace qvusb::emu
