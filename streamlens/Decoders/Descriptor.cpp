#include "streamlens/Decoders/Descriptor.h"

// A loop can hold thousands of descriptors (a long section of two-byte ones); letting each
// destructor delete its successor would recurse once per descriptor. Detaching the chain and
// deleting it here keeps the stack flat: each deleted descriptor finds next already cleared.
Descriptor::~Descriptor()
{
    Descriptor* d = next;
    next = nullptr;
    while (d) {
        Descriptor* following = d->next;
        d->next = nullptr;
        delete d;
        d = following;
    }
}
