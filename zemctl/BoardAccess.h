#pragma once

#include "zemctl/BoardListing.h"

#include "qvapi/DeviceInfo.h"

#include <string>

class CQVBoard;
class CQvDeviceList;

namespace zemctl {

// "board N (display name, position)", as the commands name a listed board.
std::string describeBoard(const BoardEntry& entry);

// The claim on the store's entries of a board, given back however the command ends.
class BoardClaim {
public:
    BoardClaim(CQvDeviceList& list, const _SBoardOpenParams& params) : m_list(list), m_params(params) {}
    ~BoardClaim();
    BoardClaim(const BoardClaim&) = delete;
    BoardClaim& operator=(const BoardClaim&) = delete;

    bool take();
    // Why take() failed, for the board called name: gone, in use by which process, or refused.
    std::string refusal(const std::string& name) const;

private:
    CQvDeviceList& m_list;
    _SBoardOpenParams m_params;
    bool m_claimed = false;
};

// A board from the manager, returned to it at scope end; the demo board for params without a path.
class BoardLease {
public:
    explicit BoardLease(_SBoardOpenParams params);
    ~BoardLease();
    BoardLease(const BoardLease&) = delete;
    BoardLease& operator=(const BoardLease&) = delete;

    CQVBoard* get() const { return m_board; }

private:
    CQVBoard* m_board;
};

}  // namespace zemctl
