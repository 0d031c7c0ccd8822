/*
 * Opens the file, sizes a block buffer by the file's sector size and feeds every block, from
 * offset 0 to end of file, to the decoder. The run stops at the first zero-length or failed read.
 * Afterwards it reports block counts and only this run's sync losses.
 */
#include "engine/FileAnalysisRun.h"

#include "engine/BlockBuffer.h"
#include "engine/InputFile.h"
#include "engine/SectorSize.h"

#include "streamlens/DecodeStream.h"

#include <cerrno>

namespace zem::engine {

FileAnalysisRun::Result FileAnalysisRun::run(const std::string& path, CDecodeStream& decoder)
{
    Result result;
    InputFile file;
    if (const int error = file.open(path)) {
        result.errorCode = error;
        return result;
    }
    BlockBuffer buffer(sectorSizeOf(file.fd()));
    if (!buffer.isValid()) {
        result.errorCode = ENOMEM;
        return result;
    }
    const long reserve = buffer.reserve();

    // Taken before the run, so the result counts only the losses of this file.
    const int syncLossBefore = decoder.GetSyncLoss();
    decoder.ResetStreamData();
    decoder.ResetListData(1, 1);
    for (;;) {
        // The running byte count doubles as the read offset, so it must grow after each block.
        const std::int64_t n = file.readAt(result.bytesRead, buffer.blockArea(), buffer.blockCapacity());
        if (n < 0) {
            result.errorCode = file.lastError();
            break;
        }
        // A read of zero bytes, end of file, is the only way ok becomes true.
        if (n == 0) {
            result.ok = true;
            break;
        }
        std::uint8_t* data = buffer.blockArea();
        long length = static_cast<long>(n);
        if (decoder.InsertStreamData(data, length, reserve) == 0)
            ++result.blocksOutOfSync;
        decoder.CopyStreamData(buffer.start(), reserve, buffer.start());
        result.bytesRead += static_cast<std::uint64_t>(n);
        ++result.blocks;
    }
    result.syncLosses = decoder.GetSyncLoss() - syncLossBefore;
    // Runs after a read error too, so the trees show whatever was decoded up to it.
    decoder.UpdateDisplay(1, 1);
    return result;
}

}  // namespace zem::engine
