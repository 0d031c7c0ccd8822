#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/PidTable.h"

#include <algorithm>
#include <cstdint>
#include <memory>

inline constexpr int kSectionBufferSize = 4096;

// Assembly of one PID's section across packets.
class STREAMLENS_API PidData {
public:
    std::unique_ptr<std::uint8_t[]> buffer;
    int expectedLength = 0;  // bytes from the pointer field to the section end
    int receivedLength = 0;
    int pending = 0;
};

namespace streamlens {

// Finds the PSI/SI sections in the payloads of a PID that carries them: sections that lie whole
// in one packet are handed on where they lie (and may be rewritten there); a section that runs on
// is copied, pointer field first, into the PID's 4096-byte buffer and handed on once complete.
// Analysis thread only.
class STREAMLENS_API SectionAssembler {
public:
    // The payload of one packet of pid (the pointer field first when unitStart). onSection(section,
    // length, inPlace) receives every complete section: section points at its table_id and length
    // (section_length + 3) bytes follow it; inPlace says they lie in the packet.
    template <typename OnSection>
    void onPayload(int pid, bool unitStart, std::uint8_t* payload, int payloadLength, OnSection&& onSection);

    // Starts an assembly with length bytes (the pointer field first); expectedLength counts from it.
    void start(int pid, const std::uint8_t* data, int length, int expectedLength);
    bool pending(int pid) const
    {
        const PidData* assembly = m_assemblies.find(pid);
        return assembly && assembly->pending;
    }
    // Appends payload bytes; true when the section is complete. A section that would overflow the
    // buffer never completes: it waits to be replaced or discarded.
    bool append(int pid, const std::uint8_t* data, int length);
    // Discards the assembly (a continuity error broke it); the buffer is kept for the next one.
    void discard(int pid);
    PidData& assembly(int pid) { return m_assemblies.at(pid); }

private:
    static constexpr int kSectionHeader = 3;  // table_id and the two bytes carrying section_length

    static int sectionLength(const std::uint8_t* section) { return ((section[1] & 0x0F) << 8) | section[2]; }

    template <typename OnSection>
    void continueAssembly(int pid, const std::uint8_t* bytes, int length, OnSection& onSection);

    PidTable<PidData> m_assemblies;
};

template <typename OnSection>
void SectionAssembler::continueAssembly(int pid, const std::uint8_t* bytes, int length, OnSection& onSection)
{
    if (!append(pid, bytes, length))
        return;
    PidData& assembly = m_assemblies.at(pid);
    // The buffer starts with the pointer field; the section follows it.
    std::uint8_t* section = assembly.buffer.get() + 1;
    const int total = assembly.expectedLength - 1;
    if (total >= kSectionHeader && total <= assembly.receivedLength - 1)
        onSection(section, total, false);
}

template <typename OnSection>
void SectionAssembler::onPayload(int pid, bool unitStart, std::uint8_t* payload, int payloadLength,
                                 OnSection&& onSection)
{
    if (!unitStart) {
        if (pending(pid))
            continueAssembly(pid, payload, payloadLength, onSection);
        return;
    }

    const int pointer = payload[0];
    // Bytes before the new section finish the one being assembled.
    if (pointer > 0 && pending(pid))
        continueAssembly(pid, payload + 1, std::min(pointer, payloadLength - 1), onSection);

    int at = 1 + pointer;
    while (at + kSectionHeader <= payloadLength && payload[at] != 0xFF) {
        std::uint8_t* section = payload + at;
        const int total = sectionLength(section) + kSectionHeader;
        if (at + total <= payloadLength) {
            onSection(section, total, true);
            at += total;
            continue;
        }
        // The section runs on in the next packets: assemble it, pointer field first.
        const int expected = total + 1;
        if (expected > kSectionBufferSize - 1) {
            discard(pid);
            return;
        }
        start(pid, section - 1, payloadLength - at + 1, expected);
        PidData& assembly = m_assemblies.at(pid);
        if (assembly.pending && assembly.buffer)
            assembly.buffer[0] = 0;
        return;
    }
}

}  // namespace streamlens
