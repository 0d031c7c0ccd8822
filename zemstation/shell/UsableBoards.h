#pragma once

// Which entries of the device store this station may open. An entry is usable when its board is
// free or this process's own (owner 0 or this process) and it is not the very entry this process
// has claimed: the other standards of the board in use stay selectable, boards of other stations
// do not.

#include "qvapi/DeviceInfo.h"

class CQvDeviceList;

namespace zem::shell {

bool isUsableEntry(CQvDeviceList& list, const _SBoardOpenParams& params);

// Brings the store up to date with the driver, then counts the usable entries.
int countUsableBoards(CQvDeviceList& list);

// The owner of the entry, when the store knows it: true when it is free for this process (the
// entry names no owner, or this process).
bool ownedByThisProcessOrNobody(CQvDeviceList& list, const _SBoardOpenParams& params);

} // namespace zem::shell
