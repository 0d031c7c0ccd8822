#pragma once

// The device store shared by all station processes: a POSIX shared-memory object holding the
// slots, and a second one holding the robust process-shared mutex that guards it (the store's
// own layout has no room for it) plus the owners' start times.
//
// Both objects belong to the devices' group (mode 0660), so that the stations of every user in
// that group share them; an object that anyone else could have written is not used.

#include "qvapi/Export.h"
#include "qvapi/StoreLayout.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace qvapi {

struct MutexBlock;

class QVAPI_API CQVDevices {
public:
    // `name` without the leading slash, e.g. "QVDEVICESSTORE".
    explicit CQVDevices(std::string name);
    virtual ~CQVDevices();
    CQVDevices(const CQVDevices&) = delete;
    CQVDevices& operator=(const CQVDevices&) = delete;

    // The process-wide store, named by QVAPI_STORE_NAME when that is set.
    static CQVDevices& Instance();
    static std::string defaultStoreName();
    // Removes both shared-memory objects of a store; processes that have them mapped keep them.
    static void removeObjects(const std::string& name);

    bool isMapped() const { return m_store != nullptr; }
    const std::string& name() const { return m_name; }
    // Why the store is not mapped; empty when it is.
    const std::string& openError() const { return m_openError; }

    // Holds the store mutex for its lifetime; Store() is null when the lock could not be taken.
    class Lock {
    public:
        explicit Lock(CQVDevices& devices);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        StoreImage* store() const { return m_store; }

    private:
        CQVDevices& m_devices;
        StoreImage* m_store = nullptr;
    };

    // Everything below is called with the lock held.
    int addSlot(StoreImage& store, const CBoardInfo& record);
    void removeSlot(StoreImage& store, int index);
    static int nextListed(const StoreImage& store, int from);
    std::uint64_t& ownerStartTime(int index);

    // Process-local iteration cursor, shared by every CQvDeviceList of this process.
    int& cursor() { return m_cursor; }

    // A copy of `path` owned by this process that stays unchanged for the life of the process.
    const char* internPath(int index, const char* path);

private:
    bool openMutex();
    bool openStore();
    bool acquire();
    void release();
    void recover();
    static void initialise(StoreImage& store);
    static void recomputeTrailer(StoreImage& store);
    static int firstEmptySlot(const StoreImage& store);

    std::string m_name;
    std::string m_openError;
    MutexBlock* m_mutex = nullptr;
    StoreImage* m_store = nullptr;
    int m_cursor = -1;
    std::mutex m_internLock;
    std::deque<std::string> m_interned[kStoreSlotCount];
};

} // namespace qvapi
