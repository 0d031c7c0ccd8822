/*
 * Keeps the flash images in memory and mirrors each to its own file. The constructor loads
 * whatever files exist. beginWrite erases an image and marks it torn, write programs within the
 * erased length, and finishWrite marks it written and saves it at once, while flush saves only
 * images changed since their last save. Image numbers out of range read as factory state, no
 * bytes, or 0xFF.
 */
#include "FlashImages.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qvusb::emu {

FlashImages::FlashImages(std::filesystem::path basePath) : m_basePath(std::move(basePath))
{
    for (unsigned image = 0; image < kImageCount; ++image)
        load(image);
}

std::filesystem::path FlashImages::pathOf(unsigned image) const
{
    std::filesystem::path path = m_basePath;
    // `+=` appends without a separator: base "board.eeprom" gives "board.eeprom.flash1".
    path += ".flash" + std::to_string(image);
    return path;
}

void FlashImages::load(unsigned image)
{
    if (m_basePath.empty())
        return;
    std::ifstream in(pathOf(image), std::ios::binary);
    if (!in)
        return;
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file this emulator did not write, or one cut short before its state byte, is ignored:
    // the board then still holds its factory image.
    if (content.empty() || content.size() - 1 > kImageCapacity)
        return;
    const std::uint8_t state = content.front();
    // A factory state byte is rejected too, so a factory image is only ever represented by having
    // no file.
    if (state != static_cast<std::uint8_t>(FlashImageState::Written) &&
        state != static_cast<std::uint8_t>(FlashImageState::Torn))
        return;
    m_images[image].state = static_cast<FlashImageState>(state);
    m_images[image].bytes.assign(content.begin() + 1, content.end());
}

void FlashImages::save(unsigned image)
{
    Image& target = m_images[image];
    // Cleared before the memory-only return, so flush does not keep picking up an image that has
    // nowhere to go.
    target.dirty = false;
    if (m_basePath.empty())
        return;
    std::ofstream out(pathOf(image), std::ios::binary | std::ios::trunc);
    const char state = static_cast<char>(target.state);
    out.write(&state, 1);
    out.write(reinterpret_cast<const char*>(target.bytes.data()), static_cast<std::streamsize>(target.bytes.size()));
    // Only the latest save's outcome is kept; an output file that failed to open leaves the stream
    // failed, so this records false.
    m_saved = static_cast<bool>(out);
}

void FlashImages::beginWrite(unsigned image, std::size_t length)
{
    if (!exists(image))
        return;
    Image& target = m_images[image];
    target.state = FlashImageState::Torn;
    // Marked torn from the erase on, so a flush before finishWrite saves it as torn; a length over
    // the capacity is cut to 8 MiB.
    target.bytes.assign(std::min(length, kImageCapacity), 0xFF);
    target.dirty = true;
}

std::size_t FlashImages::write(unsigned image, std::size_t offset, const std::uint8_t* data, std::size_t count)
{
    if (!exists(image) || data == nullptr)
        return 0;
    Image& target = m_images[image];
    if (offset >= target.bytes.size())
        return 0;
    // With an erased length of 100, offset 96 and count 8, four bytes are stored and 4 is
    // returned.
    const std::size_t stored = std::min(count, target.bytes.size() - offset);
    std::copy_n(data, stored, target.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    if (stored > 0)
        target.dirty = true;
    return stored;
}

void FlashImages::finishWrite(unsigned image)
{
    if (!exists(image))
        return;
    m_images[image].state = FlashImageState::Written;
    // Saved at once rather than left for flush, so the written state reaches the file.
    save(image);
}

void FlashImages::flush()
{
    for (unsigned image = 0; image < kImageCount; ++image) {
        if (m_images[image].dirty)
            save(image);
    }
}

FlashImageState FlashImages::state(unsigned image) const
{
    return exists(image) ? m_images[image].state : FlashImageState::Factory;
}

std::vector<std::uint8_t> FlashImages::bytes(unsigned image) const
{
    return exists(image) ? m_images[image].bytes : std::vector<std::uint8_t>{};
}

std::uint8_t FlashImages::byteAt(unsigned image, std::size_t offset) const
{
    if (!exists(image) || offset >= m_images[image].bytes.size())
        return 0xFF;
    return m_images[image].bytes[offset];
}

} // namespace qvusb::emu
