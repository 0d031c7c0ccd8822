#pragma once

// A view of the shared device store: which boards exist, which process uses which of them.
// Every operation takes the store lock, works on one slot (or the slots of one board) and
// releases it again.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <cstdint>

namespace qvapi {
class CQVDevices;
}

class QVAPI_API CQvDeviceList {
public:
    CQvDeviceList();
    explicit CQvDeviceList(qvapi::CQVDevices& devices);
    virtual ~CQvDeviceList() = default;

    int GetListSize();
    int GetFreeSize();
    BOOL GetFirstBoard(_SBoardOpenParams* params);
    BOOL GetNextBoard(_SBoardOpenParams* params);
    BOOL GetFirstFreeBoard(_SBoardOpenParams* params);
    BOOL IsBoardFree(const _SBoardOpenParams* params);
    BOOL GetBoardProcessID(const _SBoardOpenParams* params, std::uint32_t* processId);
    BOOL SetBoardUsed(const _SBoardOpenParams* params, BOOL used);
    BOOL CheckBoard(const _SBoardOpenParams* params);
    BOOL IsBoardValid(const _SBoardOpenParams* params);
    BOOL GetNumOfInstances(const _SBoardOpenParams* params, std::uint16_t* count);
    BOOL GetOwnInstance(const _SBoardOpenParams* params, std::uint16_t* instance);
    BOOL GetUserInstance(const _SBoardOpenParams* params, std::uint16_t* instance);
    BOOL GetInstanceList(const _SBoardOpenParams* params, std::uint16_t n, _SBoardOpenParams* list);
    // The arrays returned by these two are the caller's, freed with delete[].
    char* GetFriendlyName(const _SBoardOpenParams* params);
    BOOL GetBoardPosition(const _SBoardOpenParams* params, _QVDEVICELOCATION* location);
    char* GetBoardPositionString(const _SBoardOpenParams* params);
    std::int64_t GetSerialNumber(const _SBoardOpenParams* params);
    _DeviceTypeEnum GetDeviceType(const _SBoardOpenParams* params);
    const _QVDEVICEINFO* GetDeviceInfo(const _SBoardOpenParams* params);

    // The store this list views; the board manager enumerates into it.
    qvapi::CQVDevices& devices() const { return m_devices; }

private:
    qvapi::CQVDevices& m_devices;
};
