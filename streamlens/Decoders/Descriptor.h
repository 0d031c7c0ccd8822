#pragma once

#include "streamlens/Base/ByteReader.h"
#include "streamlens/Base/Export.h"

#include <cstdint>
#include <memory>

// Base of every descriptor kind. A decoded loop is a singly linked list; destroying the first
// descriptor destroys the rest.
class STREAMLENS_API Descriptor {
public:
    explicit Descriptor(std::uint8_t tag) : descriptor_tag(tag) {}
    virtual ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    std::uint8_t descriptor_tag = 0;
    std::uint8_t descriptor_length = 0;
    Descriptor* next = nullptr;
};

using DescriptorList = std::unique_ptr<Descriptor>;

// Decodes the loop of loopLength bytes at the reader's position (cut to what the reader holds)
// and moves the reader past it. Returns the first descriptor, or nothing for an empty loop or a
// loop that starts with the end tag 0xFF.
STREAMLENS_API DescriptorList decodeDescriptorLoop(streamlens::ByteReader& reader, std::size_t loopLength);

// First descriptor of the list with this tag, or nullptr.
inline const Descriptor* findDescriptor(const Descriptor* first, std::uint8_t tag)
{
    for (const Descriptor* d = first; d; d = d->next)
        if (d->descriptor_tag == tag)
            return d;
    return nullptr;
}
