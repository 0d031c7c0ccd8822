#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zem::engine {

// How the units of a stream file are laid out: a transport packet of payloadSize bytes, in a
// time-stamped file followed by the four bytes of its time stamp.
struct UnitLayout {
    int unitSize = 0;    // 188, 192, 204 or 208; 0 when no layout was found
    int payloadSize = 0; // 188 or 204
    bool timeStamped = false;
    std::size_t offset = 0; // where the first unit begins in the bytes searched

    bool found() const { return unitSize != 0; }
};

// Rewrites a file recorded with time stamps (192- or 208-byte units) in place as a plain
// transport stream (188- or 204-byte packets), keeping the old file beside it as "<name>.backup".
//
// The original is never lost: the file is first renamed to its backup, and only when the new file
// is complete does the backup stay; a failure anywhere after the rename deletes the partial output
// and renames the backup back. An existing backup is never replaced.
//
// convert() runs on one thread (the conversion dialog's worker); the progress figures may be read
// from any other thread while it runs.
class TimeStampFileConverter {
public:
    static constexpr std::size_t kBlockSize = 1'048'576;

    enum class Result {
        Converted,      // the file holds the plain stream, the backup the old file
        NotTimeStamped, // no time-stamped layout found: nothing changed
        BackupExists,   // "<name>.backup" is there already: nothing changed
        Failed,         // nothing changed (see errorCode()), unless originalRestored() says otherwise
    };

    // The first offset of data[0..length) where sync bytes stand at i, i + S, i + 2S and i + 3S,
    // testing S = 188, 192, 204, 208 (the last that matches wins). A layout is tested at an offset
    // only when its last sync byte lies inside the bytes.
    static UnitLayout detectUnits(const std::uint8_t* data, std::size_t length);

    // Reads the file in blocks of kBlockSize and detects the layout in each until one is found.
    // error is 0, or the errno of an open or read that failed.
    static UnitLayout detectFile(const std::string& path, int& error);

    static std::string backupPathOf(const std::string& path) { return path + ".backup"; }

    Result convert(const std::string& path);

    // Bytes of the old file read so far, and its size (0 until the conversion knows it).
    std::uint64_t bytesRead() const { return m_bytesRead.load(std::memory_order_relaxed); }
    std::uint64_t fileSize() const { return m_fileSize.load(std::memory_order_relaxed); }
    // Damaged units skipped by searching forward for the next good one.
    std::uint64_t resyncCount() const { return m_resyncs.load(std::memory_order_relaxed); }

    // After Failed: the errno of the step that failed, and whether the file is back under its own
    // name (false only when even the rename back failed; the old file is then the backup).
    int errorCode() const { return m_errorCode; }
    bool originalRestored() const { return m_restored; }

private:
    Result fail(int errorCode);
    bool copyUnits(int inputFd, int outputFd, const UnitLayout& layout);

    std::atomic<std::uint64_t> m_bytesRead{0};
    std::atomic<std::uint64_t> m_fileSize{0};
    std::atomic<std::uint64_t> m_resyncs{0};
    int m_errorCode = 0;
    bool m_restored = true;
};

}  // namespace zem::engine
