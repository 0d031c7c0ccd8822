#pragma once

// A board's front-end source: the one object behind the board's `DvbSource` entry, chosen when
// the board is built. A command number and a record whose layout the command decides go in; the
// status comes back: 0 done, 121 the core refused or a core access failed, -95 unknown command.

#include "qvapi/Export.h"

#include <cstdint>

class QVAPI_API CDvbSource {
public:
    virtual std::int32_t command(std::uint32_t command, void* record) = 0;
    virtual ~CDvbSource();
};
