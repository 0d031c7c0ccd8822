#pragma once

#include "zemctl/BoardAccess.h"
#include "zemctl/PlayCommand.h"

#include "qvapi/DeviceList.h"

#include <memory>
#include <string>

class CQVBoard;

namespace zemctl {

// The board a streaming command (play, record, monitor) runs on: chosen from the device list by
// --board or --demo (PlayCommand::choose), claimed in the device store and opened; the board, the
// claim and the list are given back, in that order, when it goes.
class OpenedBoard {
public:
    // Empty when the board is open, else why not in one line.
    std::string open(const PlayOptions& wish);

    CQVBoard* get() const { return m_lease ? m_lease->get() : nullptr; }
    // "board N (display name, position)", or "the demo board".
    const std::string& name() const { return m_name; }
    const PlayBoardChoice& choice() const { return m_choice; }

private:
    CQvDeviceList m_list;
    PlayBoardChoice m_choice;
    std::string m_name = "the demo board";
    std::unique_ptr<BoardClaim> m_claim;
    std::unique_ptr<BoardLease> m_lease;
};

}  // namespace zemctl
