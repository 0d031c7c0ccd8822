#pragma once

// The modulation settings of one transmission standard: the page's record on one side, the
// stored start-up block (in the core's own codes) on the other. The core is programmed from the
// block, so a record always goes through the same translation whether it is applied or stored.

#include "qvapi/StartupStore.h"

#include <cstddef>

namespace qvapi {

class ModulationCodec {
public:
    virtual ~ModulationCodec() = default;
    virtual StartupBlockLayout layout() const = 0;
    virtual std::size_t recordSize() const = 0;
    virtual StartupBlock factory() const = 0;
    virtual StartupBlock toBlock(const void* record) const = 0;
    // Fields whose core code has no record code keep the value `record` held.
    virtual void toRecord(const StartupBlock& block, void* record) const = 0;
};

} // namespace qvapi
