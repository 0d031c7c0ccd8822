#pragma once

// The process-wide current board: the params of the board in use, one reference held on it while
// it is current, and the mutex that serialises GetBoard calls and changes of the current board.
// Every use of the device in the station happens inside a BoardLease.

#include "qvapi/DeviceInfo.h"

class CQVBoard;

namespace zem::core {

class BoardLease {
public:
    // Waits for the current-board mutex without limit and takes a reference on the current
    // board (the demo board when none is current).
    BoardLease();
    ~BoardLease();
    BoardLease(const BoardLease&) = delete;
    BoardLease& operator=(const BoardLease&) = delete;

    CQVBoard* board() const { return m_board; }
    bool valid() const { return m_board != nullptr; }
    CQVBoard* operator->() const { return m_board; }

private:
    CQVBoard* m_board = nullptr;
};

// Makes `params` current (null or index -1: the demo board). Waits at most 10 s for the mutex and
// does nothing without it. The previous board is marked unused in the store, the new one used.
void SetCurrentBoard(const _SBoardOpenParams* params);

// False when no board is current or the mutex was not obtained within 10 s.
bool GetCurrentBoardParams(_SBoardOpenParams& out);

// Ends the current board at close: marks it unused in the store, drops the held reference and
// leaves no board current. Waits for the mutex without limit, so a close always releases.
void releaseCurrentBoard();

// Whether two params name the same store entry (index and path text, not raw bytes: the record
// has padding on 64-bit builds).
bool sameBoardParams(const _SBoardOpenParams& a, const _SBoardOpenParams& b);

} // namespace zem::core
