#pragma once

namespace zem::engine {

// The smallest unit in which the volume holding the file reads and writes directly. Reads from the
// start of a file are whole multiples of it, and it is the free room kept in front of every block
// for the decoder's held-back partial packet.
inline constexpr unsigned kDefaultSectorSize = 512;

// Sector size of the volume that holds the open file fd: the direct-I/O offset alignment the kernel
// reports, else the logical block size of the file's block device, else kDefaultSectorSize.
unsigned sectorSizeOf(int fd);

// Whether value can serve as a sector size: a power of two from 512 (room for the largest packet,
// 208 bytes, in the reserve) up to 64 KiB.
bool isUsableSectorSize(unsigned long long value);

}  // namespace zem::engine
