/*
 * Runs one edit of the current board's register record inside a BoardLease, and reads capability
 * flags out of the device information record.
 */
#include "zemstation/core/BoardRegisters.h"

#include "zemstation/core/CurrentBoard.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

namespace zem::core {

bool BoardRegisters::change(const Edit& edit, Write write, Read read)
{
    BoardLease lease;
    if (!lease.valid())
        return false;
    _QVDEVICEINFO info{};
    lease->GetDeviceInfo(&info);
    if (read == Read::FromDevice)
        lease->GetRegisters();
    {
        // The inner block ends the registers object before UpdateRegisters runs.
        CQvRegisters registers(lease.board());
        edit(registers.registry(), info);
    }
    // The record's lock is not held here: the update takes it itself.
    if (write != Write::Later)
        lease->UpdateRegisters(write == Write::Forced ? TRUE : FALSE);
    // True whenever a board was leased and the edit ran, whether or not a write was asked for.
    return true;
}

bool parallelClockOf(const _QVDEVICEINFO& info)
{
    return info.caps120[1] != 0;
}

bool hasCardSlot(const _QVDEVICEINFO& info)
{
    return info.caps126[0] != 0;
}

bool hasModulator(const _QVDEVICEINFO& info)
{
    return info.satellite != 0 || info.cable != 0 || info.terrestrial != 0;
}

}  // namespace zem::core
