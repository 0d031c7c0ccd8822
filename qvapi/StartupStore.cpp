/*
 * Reads and writes startup blocks through the core's non-volatile calls. Their length argument
 * goes in as the size asked for and must come back equal to it. The field helpers are
 * little-endian and check no bounds, so offsets must lie inside the block.
 */
#include "qvapi/StartupStore.h"

#include "qvapi/ModulatorInterface.h"

namespace qvapi {

std::uint16_t blockU16(const StartupBlock& block, std::size_t offset)
{
    // Bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

std::uint32_t blockU32(const StartupBlock& block, std::size_t offset)
{
    return static_cast<std::uint32_t>(block[offset]) | (static_cast<std::uint32_t>(block[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(block[offset + 2]) << 16) | (static_cast<std::uint32_t>(block[offset + 3]) << 24);
}

void putBlockU16(StartupBlock& block, std::size_t offset, std::uint16_t value)
{
    block[offset] = static_cast<std::uint8_t>(value);
    block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putBlockU32(StartupBlock& block, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

StartupStore::StartupStore(CModulatorInterface& core) : m_core(core)
{
}

StartupStore::Outcome StartupStore::Read(const StartupBlockLayout& layout, const StartupBlock& factory,
                                         StartupBlock& block)
{
    StartupBlock stored(layout.length, 0);
    std::uint32_t length = layout.length;
    // A failed or short read leaves `block` untouched.
    if (!m_core.readNonVolatile(layout.address, stored.data(), &length) || length != layout.length)
        return Outcome::Unreadable;
    if (blockU16(stored, 0) == layout.validity) {
        block = std::move(stored);
        return Outcome::Stored;
    }
    // The caller gets the factory block stamped with the validity word even when saving it fails.
    block = factory;
    putBlockU16(block, 0, layout.validity);
    return Write(layout, factory) ? Outcome::Factory : Outcome::FactoryNotSaved;
}

bool StartupStore::Write(const StartupBlockLayout& layout, StartupBlock block)
{
    // Pads a short block with zeros, or cuts a long one, to the layout length before stamping the
    // validity word.
    block.resize(layout.length, 0);
    putBlockU16(block, 0, layout.validity);
    std::uint32_t length = layout.length;
    return m_core.writeNonVolatile(layout.address, block.data(), &length) && length == layout.length;
}

} // namespace qvapi
