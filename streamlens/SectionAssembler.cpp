#include "streamlens/SectionAssembler.h"

#include <cstring>
#include <new>

namespace streamlens {

void SectionAssembler::start(int pid, const std::uint8_t* data, int length, int expectedLength)
{
    PidData& assembly = m_assemblies.at(pid);
    // The buffer is kept once allocated: a new assembly reuses it instead of allocating per section.
    if (!assembly.buffer) {
        assembly.buffer.reset(new (std::nothrow) std::uint8_t[kSectionBufferSize]);
        if (!assembly.buffer) {
            traceAllocationFailure(__FILE__, __LINE__, "allocation refused");
            assembly.pending = 0;
            return;
        }
    }
    const int copied = std::clamp(length, 0, kSectionBufferSize);
    std::memcpy(assembly.buffer.get(), data, static_cast<std::size_t>(copied));
    assembly.receivedLength = copied;
    assembly.expectedLength = expectedLength;
    assembly.pending = 1;
}

bool SectionAssembler::append(int pid, const std::uint8_t* data, int length)
{
    PidData* assembly = m_assemblies.tryAt(pid);
    if (!assembly || !assembly->pending || !assembly->buffer || length <= 0)
        return false;
    if (assembly->receivedLength + length > kSectionBufferSize)
        return false;
    std::memcpy(assembly->buffer.get() + assembly->receivedLength, data, static_cast<std::size_t>(length));
    assembly->receivedLength += length;
    if (assembly->receivedLength >= assembly->expectedLength) {
        assembly->pending = 0;
        return true;
    }
    return false;
}

void SectionAssembler::discard(int pid)
{
    // Nothing to discard on a PID that never assembled: no record is made for it.
    PidData* assembly = m_assemblies.find(pid);
    if (!assembly)
        return;
    assembly->pending = 0;
    assembly->receivedLength = 0;
    assembly->expectedLength = 0;
}

}  // namespace streamlens
