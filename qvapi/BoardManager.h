#pragma once

// Hands out board objects, one per store slot and process, counted by reference. The station
// takes and returns boards from several threads (user interface, FPGA programming, engines), so
// the map, the decision that a reference was the last one and the destruction happen under one
// lock.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class CQVBoard;
class CQvDeviceList;

struct ManagedBoard {
    CQVBoard* board = nullptr;
    // The path the board was opened for; a slot that now holds another board does not match.
    std::string path;
};
using CQvBoardMap = std::map<int, ManagedBoard>;

class QVAPI_API CQvBoardManager {
public:
    // Key of the demo board in the map, whatever index its open parameters carry.
    static constexpr int kDemoBoardKey = -1;

    static CQvBoardManager* Instance();

    // Brings the store of `list` up to date with the devices the driver serves.
    void GetDeviceList(CQvDeviceList& list);
    // The board of `params` with one more reference, or the demo board when the params name no
    // device. Slots are read from the process's store (CQVDevices::Instance), the one the
    // station's lists view. Null when the params name a slot that is out of range, empty or
    // failed, or that now holds another board: there is nothing to open, and a board built from
    // a blank record would pretend to be a device.
    CQVBoard* GetBoard(const _SBoardOpenParams* params);
    void ReleaseBoard(CQVBoard* board);
    void ReleaseAll();

    // Number of boards this process holds.
    std::size_t boardCount();

    CQvBoardManager(const CQvBoardManager&) = delete;
    CQvBoardManager& operator=(const CQvBoardManager&) = delete;

private:
    CQvBoardManager() = default;
    ~CQvBoardManager();

    CQVBoard* openDeviceBoard(const _SBoardOpenParams& params);

    std::mutex m_mutex;
    CQvBoardMap m_boards;
};
