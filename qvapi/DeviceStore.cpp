#include "qvapi/DeviceStore.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <qvusb/QvUsbSocketProtocol.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qvapi {

constexpr std::uint32_t kMutexReady = 0x51564d58; // "QVMX"

struct MutexBlock {
    std::atomic<std::uint32_t> ready;
    pthread_mutex_t mutex;
    // Start time of each slot's owner at claim time, so a recycled pid is not taken for the owner.
    std::uint64_t ownerStartTime[kStoreSlotCount];
};

namespace {

std::string objectName(const std::string& name) { return "/" + name; }

std::string mutexName(const std::string& name)
{
    std::string upper = name;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "/" + upper + "MUTEX";
}

constexpr mode_t kObjectMode = 0660;

// The stations that share the store are those that may use the boards: the members of the group
// that the driver gives its runtime directory (the devices' group it was started with, or its own
// group), since every station reaches the boards through that directory. Without the directory no
// driver serves boards, and the store is only this user's: its own group.
gid_t devicesGroup()
{
    struct stat info {};
    if (::stat(qvusb::qvRuntimeDirectory().c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return info.st_gid;
    return ::getegid();
}

bool userInGroup(uid_t user, gid_t group)
{
    std::vector<char> buffer(16384);
    passwd account{};
    passwd* foundAccount = nullptr;
    if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) != 0 || foundAccount == nullptr)
        return false;
    if (account.pw_gid == group)
        return true;
    const std::string name = account.pw_name;
    // A group with many members needs more room than a user's entry.
    for (std::size_t room = 16384; room <= (std::size_t{1} << 24); room *= 4) {
        std::vector<char> groupBuffer(room);
        struct group entry {};
        struct group* foundGroup = nullptr;
        const int result = ::getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup);
        if (result == ERANGE)
            continue;
        if (result != 0 || foundGroup == nullptr)
            return false;
        for (char** member = entry.gr_mem; member && *member; ++member)
            if (name == *member)
                return true;
        return false;
    }
    return false;
}

// Why an existing object must not be used, or empty. An object that someone outside the group
// could have written may hold anything, including a mutex or slots made to mislead this process.
std::string refusalOf(int fd, const std::string& objectName, gid_t group)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return "the device store object " + objectName + " cannot be examined: " + std::strerror(errno);
    char text[256];
    if ((info.st_mode & S_IWOTH) != 0) {
        std::snprintf(text, sizeof text,
                      "the device store object %s is writable by every user (mode %04o) and is not used; "
                      "remove /dev/shm%s so that it is created again",
                      objectName.c_str(), static_cast<unsigned>(info.st_mode & 07777), objectName.c_str());
        return text;
    }
    // The superuser and this process's own user are trusted anyway.
    if (info.st_uid != 0 && info.st_uid != ::geteuid() && !userInGroup(info.st_uid, group)) {
        std::snprintf(text, sizeof text,
                      "the device store object %s belongs to user %u, who is not in the devices' group %u, and is "
                      "not used; remove /dev/shm%s so that it is created again",
                      objectName.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(group),
                      objectName.c_str());
        return text;
    }
    return {};
}

// A new object gets the group and mode whatever the umask. Giving it the group fails for a user
// who is not a member; the object then stays with this user's own group, which is right for a
// user who cannot reach the boards anyway.
void shareWithGroup(int fd, gid_t group)
{
    if (::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // Kept with the creator's group, as said above.
    }
    if (::fchmod(fd, kObjectMode) != 0) {
        // The mode from shm_open stays, which the umask can only have narrowed.
    }
}

// Opens an existing object or creates it for the group; `created` says which. -1 with `error`
// set when it cannot be opened or must not be used.
int openObject(const std::string& objectName, gid_t group, bool& created, std::string& error)
{
    int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, kObjectMode);
    created = fd >= 0;
    if (created) {
        shareWithGroup(fd, group);
        return fd;
    }
    if (errno == EEXIST)
        fd = ::shm_open(objectName.c_str(), O_RDWR, 0);
    if (fd < 0) {
        error = "the device store object " + objectName + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    error = refusalOf(fd, objectName, group);
    if (!error.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Another process may have created the object but not yet sized or initialised it. It does both
// right after creating it, so this waits a bounded time and gives up on a creator that died.
template <typename Predicate> bool waitFor(Predicate ready)
{
    for (int attempt = 0; attempt < 5000; ++attempt) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

CQVDevices::CQVDevices(std::string name) : m_name(std::move(name))
{
    if (!openMutex() || !openStore())
        std::fprintf(stderr, "qvapi: %s\n", m_openError.c_str());
}

CQVDevices::~CQVDevices()
{
    if (m_store)
        ::munmap(m_store, sizeof(StoreImage));
    if (m_mutex)
        ::munmap(m_mutex, sizeof(MutexBlock));
}

std::string CQVDevices::defaultStoreName()
{
    const char* name = std::getenv("QVAPI_STORE_NAME");
    if (name && *name && !std::strchr(name, '/'))
        return name;
    return "QVDEVICESSTORE";
}

CQVDevices& CQVDevices::Instance()
{
    static CQVDevices instance(defaultStoreName());
    return instance;
}

void CQVDevices::removeObjects(const std::string& name)
{
    ::shm_unlink(objectName(name).c_str());
    ::shm_unlink(mutexName(name).c_str());
}

bool CQVDevices::openMutex()
{
    const std::string name = mutexName(m_name);
    // Exactly one process creates the object and initialises the mutex in it.
    bool creator = false;
    const int fd = openObject(name, devicesGroup(), creator, m_openError);
    if (fd < 0)
        return false;
    if (creator && ::ftruncate(fd, sizeof(MutexBlock)) != 0) {
        m_openError = "the device store object " + name + " cannot be sized: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    const bool sized = waitFor([fd] {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(MutexBlock));
    });
    void* mapping = sized ? ::mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                          : MAP_FAILED;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        m_openError = "the device store object " + name + " cannot be mapped";
        return false;
    }
    auto* block = static_cast<MutexBlock*>(mapping);
    if (creator) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        const int result = pthread_mutex_init(&block->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (result != 0) {
            m_openError = "the device store mutex cannot be set up: " + std::string(std::strerror(result));
            ::munmap(mapping, sizeof(MutexBlock));
            return false;
        }
        block->ready.store(kMutexReady, std::memory_order_release);
    } else if (!waitFor([block] { return block->ready.load(std::memory_order_acquire) == kMutexReady; })) {
        m_openError = "the device store object " + name + " was never set up by its creator";
        ::munmap(mapping, sizeof(MutexBlock));
        return false;
    }
    m_mutex = block;
    return true;
}

bool CQVDevices::openStore()
{
    // Creation, sizing and initialisation all happen under the store mutex, so no other process
    // can look at slots that are not initialised yet.
    const int lockResult = pthread_mutex_lock(&m_mutex->mutex);
    const bool ownerDied = lockResult == EOWNERDEAD;
    if (lockResult != 0 && !ownerDied) {
        m_openError = "the device store mutex cannot be taken: " + std::string(std::strerror(lockResult));
        return false;
    }

    StoreImage* store = nullptr;
    bool created = false;
    const std::string name = objectName(m_name);
    const int fd = openObject(name, devicesGroup(), created, m_openError);
    if (fd >= 0) {
        struct stat info {};
        bool sized = ::fstat(fd, &info) == 0;
        if (sized && info.st_size == 0)
            sized = ::ftruncate(fd, kStoreSize) == 0;
        else if (sized)
            sized = info.st_size == static_cast<off_t>(kStoreSize);
        if (sized) {
            void* mapping = ::mmap(nullptr, kStoreSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapping != MAP_FAILED)
                store = static_cast<StoreImage*>(mapping);
        }
        if (!store)
            m_openError = "the device store object " + name + " has the wrong size or cannot be mapped";
        ::close(fd);
    }
    if (store && store->magic != kStoreMagic)
        initialise(*store);
    else if (store && ownerDied)
        recomputeTrailer(*store);
    if (ownerDied)
        pthread_mutex_consistent(&m_mutex->mutex);
    m_store = store;
    pthread_mutex_unlock(&m_mutex->mutex);
    return store != nullptr;
}

bool CQVDevices::acquire()
{
    if (!m_mutex || !m_store)
        return false;
    const int result = pthread_mutex_lock(&m_mutex->mutex);
    if (result == EOWNERDEAD) {
        // The previous holder died, possibly halfway through an update: the trailer words are
        // derived data and are rebuilt from the slots.
        recover();
        pthread_mutex_consistent(&m_mutex->mutex);
        return true;
    }
    return result == 0;
}

void CQVDevices::release() { pthread_mutex_unlock(&m_mutex->mutex); }

void CQVDevices::recover()
{
    if (m_store->magic != kStoreMagic)
        initialise(*m_store);
    else
        recomputeTrailer(*m_store);
}

CQVDevices::Lock::Lock(CQVDevices& devices) : m_devices(devices)
{
    if (m_devices.acquire())
        m_store = m_devices.m_store;
}

CQVDevices::Lock::~Lock()
{
    if (m_store)
        m_devices.release();
}

void CQVDevices::initialise(StoreImage& store)
{
    std::memset(&store, 0, sizeof store);
    for (auto& slot : store.boardSlots)
        slot.empty = 1;
    store.firstEmpty = 0;
    store.firstListed = 0;
    store.occupied = 0;
    store.magic = kStoreMagic;
}

int CQVDevices::firstEmptySlot(const StoreImage& store)
{
    for (int i = 0; i < kStoreSlotCount; ++i)
        if (!isOccupied(store.boardSlots[i]))
            return i;
    return -1;
}

int CQVDevices::nextListed(const StoreImage& store, int from)
{
    for (int i = from < 0 ? 0 : from; i < kStoreSlotCount; ++i)
        if (isListed(store.boardSlots[i]))
            return i;
    return -1;
}

void CQVDevices::recomputeTrailer(StoreImage& store)
{
    int occupied = 0;
    for (const auto& slot : store.boardSlots)
        occupied += isOccupied(slot) ? 1 : 0;
    store.occupied = occupied;
    store.firstEmpty = firstEmptySlot(store);
    store.firstListed = nextListed(store, 0);
}

int CQVDevices::addSlot(StoreImage& store, const CBoardInfo& record)
{
    const int index = store.firstEmpty;
    if (index < 0 || index >= kStoreSlotCount || isOccupied(store.boardSlots[index]))
        return -1;
    store.boardSlots[index] = record;
    store.boardSlots[index].empty = 0;
    ++store.occupied;
    store.firstEmpty = firstEmptySlot(store);
    if (isListed(store.boardSlots[index]) && (store.firstListed < 0 || index < store.firstListed ||
                                         !isListed(store.boardSlots[store.firstListed])))
        store.firstListed = index;
    m_mutex->ownerStartTime[index] = 0;
    return index;
}

void CQVDevices::removeSlot(StoreImage& store, int index)
{
    if (index < 0 || index >= kStoreSlotCount)
        return;
    CBoardInfo& slot = store.boardSlots[index];
    if (!isOccupied(slot))
        return;
    --store.occupied;
    std::memset(slot.devicePath, 0, sizeof slot.devicePath);
    std::memset(&slot.deviceInfo, 0, sizeof slot.deviceInfo);
    slot.inUse = 0;
    slot.failed = 0;
    slot.ownerProcessId = 0;
    slot.instanceCount = 0;
    slot.ownInstance = 0;
    slot.userInstance = 0;
    slot.flags = 0;
    slot.stale = 1;
    slot.empty = 1;
    m_mutex->ownerStartTime[index] = 0;
    if (m_cursor == index)
        m_cursor = nextListed(store, index + 1);
    if (store.firstListed == index)
        store.firstListed = nextListed(store, 0);
    if (store.firstEmpty < 0 || index < store.firstEmpty)
        store.firstEmpty = index;
}

std::uint64_t& CQVDevices::ownerStartTime(int index) { return m_mutex->ownerStartTime[index]; }

const char* CQVDevices::internPath(int index, const char* path)
{
    if (index < 0 || index >= kStoreSlotCount || !path)
        return nullptr;
    const std::lock_guard guard(m_internLock);
    auto& copies = m_interned[index];
    for (const auto& copy : copies)
        if (copy == path)
            return copy.c_str();
    // A deque never moves its elements when it grows, so handed-out pointers stay valid.
    copies.emplace_back(path);
    return copies.back().c_str();
}

} // namespace qvapi
