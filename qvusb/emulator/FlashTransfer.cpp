/*
 * Stores play-pipe data into a flash image and fills record transfers with read-back bytes, both
 * driven by the flash control, length, status and progress register words. applyStrobes rewinds
 * the write or the read on their reset strobes. program opens a write on its first data after a
 * write reset and then appends to it. readBack walks the selected image from m_readPosition.
 * registersWritten saves the images whenever writing is off.
 */
#include "FlashTransfer.h"

#include <algorithm>

namespace qvusb::emu {

namespace {

// Saturates rather than wraps, so a count of 2^32 + 5 reports 0xFFFFFFFF.
std::uint32_t clamp32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

} // namespace

FlashTransfer::FlashTransfer(std::filesystem::path basePath, const FaultPlan& faults)
    : m_faults(faults), m_images(std::move(basePath))
{
}

bool FlashTransfer::writing(const FpgaRegisterFile& registers)
{
    return (registers.word(reg::kFlashControl) & reg::kFlashWriteEnable) != 0;
}

bool FlashTransfer::reading(const FpgaRegisterFile& registers)
{
    return (registers.word(reg::kFlashControl) & reg::kFlashReadEnable) != 0;
}

void FlashTransfer::applyStrobes(const RegisterStrobes& strobes, FpgaRegisterFile& registers)
{
    // Closing the write makes the next program call read the image number and length again.
    if (strobes.resetFlashWrite) {
        m_writeOpen = false;
        m_written = 0;
        registers.setWord(reg::kFlashProgress, 0);
        registers.setWord(reg::kFlashStatus, registers.word(reg::kFlashStatus) & ~reg::kFlashWriteFinished);
    }
    if (strobes.resetFlashRead)
        m_readPosition = 0;
}

void FlashTransfer::registersWritten(const FpgaRegisterFile& registers)
{
    if (!writing(registers))
        m_images.flush();
}

void FlashTransfer::program(const std::uint8_t* data, std::size_t length, FpgaRegisterFile& registers)
{
    if (!m_writeOpen) {
        const std::uint32_t control = registers.word(reg::kFlashControl);
        const std::uint32_t imageLength = registers.word(reg::kFlashLength);
        // Without a length there is nothing to program, and the image is not erased for it.
        if (imageLength == 0)
            return;
        // Two bits, so image 0..3.
        m_writeImage = (control >> reg::kFlashWriteImageShift) & 3u;
        m_writeLength = imageLength;
        m_written = 0;
        // Reached once per open write; with a length of 0 the write stays closed, and each later
        // transfer checks the length again.
        m_images.beginWrite(m_writeImage, m_writeLength);
        registers.setWord(reg::kFlashStatus, registers.word(reg::kFlashStatus) & ~reg::kFlashWriteFinished);
        m_writeOpen = true;
    }
    if (m_written >= m_writeLength)
        return; // padding of the last transfer, or data after the image
    // Limits the store to what the image still lacks: with a 512-byte transfer, length 1000 and
    // 768 written, 232 bytes go in.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_writeLength - m_written));
    // A missing image or one longer than the flash stores less, so the write never finishes.
    const std::size_t stored = m_images.write(m_writeImage, m_written, data, wanted);
    m_written += stored;
    registers.setWord(reg::kFlashProgress, clamp32(m_written));
    // With the stall fault, progress reaches the length but the finished bit and finishWrite never
    // follow, and later transfers stop at the check above.
    if (stored > 0 && m_written == m_writeLength && !m_faults.stallsFlashWrite()) {
        registers.setBits(reg::kFlashStatus, reg::kFlashWriteFinished);
        m_images.finishWrite(m_writeImage);
    }
}

bool FlashTransfer::readBack(std::uint8_t* buffer, std::size_t length, const FpgaRegisterFile& registers)
{
    const std::uint32_t control = registers.word(reg::kFlashControl);
    const unsigned image = (control >> reg::kFlashReadImageShift) & 3u;
    const std::uint64_t imageLength =
        std::min<std::uint64_t>(registers.word(reg::kFlashLength), FlashImages::kImageCapacity);
    if (m_readPosition >= imageLength)
        return false;
    const std::optional<std::uint64_t> corrupt = m_faults.corruptFlashOffset();
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t position = m_readPosition + i;
        // Bytes past the image read as 0: with length 1000, position 512 and a 512-byte transfer,
        // bytes 1000..1023 are zero, the position becomes 1024 and the next call returns false.
        std::uint8_t byte = position < imageLength ? m_images.byteAt(image, static_cast<std::size_t>(position)) : 0;
        // Matches only when the fault plan names an offset; that byte is inverted.
        if (corrupt == position)
            byte = static_cast<std::uint8_t>(~byte);
        buffer[i] = byte;
    }
    m_readPosition += length;
    return true;
}

} // namespace qvusb::emu
