#pragma once

#include <cstdint>

class CQVBoard;

namespace zem::engine {

// What the driver tells of its rings and transfers (GetFifoStatus): the record ring, the play ring
// and the bulk transfers it keeps in flight to the device. All zero, and `known` false, when the
// driver cannot be asked, and on the demo board, which has none. Any thread.
struct DriverFifos {
    bool known = false;
    std::uint32_t recordRingSize = 0;
    std::uint32_t recordRingFill = 0;
    std::uint32_t playRingSize = 0;
    std::uint32_t playRingFill = 0;
    std::uint32_t playTransferCapacity = 0;
    std::uint32_t playInFlight = 0;
};
DriverFifos readDriverFifos(CQVBoard& board);

}  // namespace zem::engine
