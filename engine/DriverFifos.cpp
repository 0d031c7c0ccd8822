/*
 * Reads six 32-bit counters from the board in one call and maps them in a fixed order. A failed
 * call or a short reply returns the defaults, with known false.
 */
#include "engine/DriverFifos.h"

#include "qvapi/Board.h"

namespace zem::engine {

DriverFifos readDriverFifos(CQVBoard& board)
{
    std::uint32_t values[6] = {};
    std::uint32_t length = 0;
    DriverFifos fifos;
    if (!board.GetFifoStatus(values, sizeof(values), &length) || length < sizeof(values))
        return fifos;
    fifos.known = true;
    fifos.recordRingSize = values[0];
    fifos.recordRingFill = values[1];
    fifos.playRingSize = values[2];
    fifos.playRingFill = values[3];
    fifos.playTransferCapacity = values[4];
    fifos.playInFlight = values[5];
    return fifos;
}

}  // namespace zem::engine
