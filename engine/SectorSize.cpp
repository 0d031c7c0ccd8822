#include "engine/SectorSize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

namespace zem::engine {

namespace {

unsigned long long readNumber(const std::string& path)
{
    std::ifstream in(path);
    unsigned long long value = 0;
    if (!(in >> value))
        return 0;
    return value;
}

// The logical block size of the device behind dev. A partition has no queue of its own, so its
// parent disk's queue is asked as well.
unsigned blockDeviceSectorSize(dev_t dev)
{
    if (major(dev) == 0)  // tmpfs, overlay and other volumes without a block device
        return 0;
    const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (const char* queue : {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
        const unsigned long long value = readNumber(base + queue);
        if (isUsableSectorSize(value))
            return static_cast<unsigned>(value);
    }
    return 0;
}

}  // namespace

bool isUsableSectorSize(unsigned long long value)
{
    return value >= 512 && value <= 65536 && (value & (value - 1)) == 0;
}

unsigned sectorSizeOf(int fd)
{
    if (fd < 0)
        return kDefaultSectorSize;

    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) != 0 &&
        isUsableSectorSize(sx.stx_dio_offset_align))
        return sx.stx_dio_offset_align;

    struct stat st {};
    if (fstat(fd, &st) == 0) {
        if (const unsigned size = blockDeviceSectorSize(st.st_dev))
            return size;
    }
    return kDefaultSectorSize;
}

}  // namespace zem::engine
