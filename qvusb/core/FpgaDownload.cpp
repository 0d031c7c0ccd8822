/*
 * Loads an FPGA image in up to kAttempts rounds. Each round sends a start request, then the image
 * in kChunkSize bulk chunks on pipe 0, then asks for a one-byte status. Each chunk is submitted
 * asynchronously and waited for through a CompletionWait on the stack. On timeout the chunk is
 * cancelled and the code still waits for the back end's callback. A request or transfer that fails
 * ends the download at once; only a status answer that is refused is tried again.
 */
#include "FpgaDownload.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace qvusb {

namespace {

// Turns one asynchronous transfer into a call that returns after its completion.
class CompletionWait final : public BulkCompletionSink {
public:
    void onBulkComplete(BulkTransfer&) override
    {
        // The flag is set under the lock, so a waiter that has just tested m_done cannot miss the
        // notification.
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    // False on timeout; the transfer is then still pending and its buffer still borrowed.
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_done; });
    }

    // Unbounded, because after a cancel the transfer must still call back before its stack frame
    // can go.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

} // namespace

FpgaDownloader::FpgaDownloader(UsbBackend& backend, VendorRequester& vendor, std::chrono::milliseconds transferTimeout)
    : m_backend(backend), m_vendor(vendor),
      m_timeout(transferTimeout.count() > 0 ? transferTimeout : std::chrono::milliseconds(1))
{
}

NtStatus FpgaDownloader::download(std::vector<std::uint8_t>& image)
{
    if (image.empty())
        return STATUS_UNSUCCESSFUL;
    const std::vector<PipeInfo> pipes = m_backend.pipes();
    // Pipe 0 must exist and must be bulk OUT before any request goes out.
    if (pipes.size() <= kImagePipe || pipes[kImagePipe].type != PipeType::Bulk || pipes[kImagePipe].directionIn)
        return STATUS_UNSUCCESSFUL;

    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        NtStatus status = m_vendor.send(VendorDirection::Out, kVendorFpgaConfigStart, 0, nullptr, 0).status;
        if (ntSuccess(status))
            status = sendImage(image);
        if (!ntSuccess(status))
            return status;
        std::uint8_t answer = 0;
        const VendorResult result = m_vendor.send(VendorDirection::In, kVendorFpgaConfigStatus, 0, &answer, 1);
        if (!ntSuccess(result.status))
            return result.status;
        // Either no answer byte or an answer of 0 counts as a refusal and starts the next attempt.
        if (result.transferred == 1 && answer != 0)
            return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NtStatus FpgaDownloader::sendImage(std::vector<std::uint8_t>& image)
{
    // A 150000-byte image goes out as 65536, 65536 and 18928 bytes.
    for (std::size_t offset = 0; offset < image.size(); offset += kChunkSize) {
        const NtStatus status = sendChunk(image.data() + offset, std::min(kChunkSize, image.size() - offset));
        if (!ntSuccess(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NtStatus FpgaDownloader::sendChunk(std::uint8_t* data, std::size_t length)
{
    CompletionWait wait;
    BulkTransfer transfer;
    transfer.pipeIndex = kImagePipe;
    transfer.buffer = data;
    transfer.length = length;
    transfer.sink = &wait;
    const UsbResult submitted = m_backend.submitBulk(transfer);
    if (submitted != UsbResult::Success)
        return statusFromUsbResult(submitted);
    bool timedOut = false;
    if (!wait.waitFor(m_timeout)) {
        // The transfer and the image stay borrowed until the back end calls back, cancelled or not.
        timedOut = true;
        m_backend.cancelBulk(transfer);
        wait.wait();
    }
    // Success needs the full chunk; a short completion counts as failure.
    if (transfer.result == UsbResult::Success && transfer.actualLength == length)
        return STATUS_SUCCESS;
    // Reported as a timeout only if the cancel really ended the transfer; if it finished otherwise
    // in the meantime, that result counts instead.
    if (timedOut && transfer.result == UsbResult::Cancelled)
        return STATUS_IO_TIMEOUT;
    const NtStatus status = statusFromUsbResult(transfer.result);
    // A transfer that ended "successfully" but short did not deliver the image.
    return ntSuccess(status) ? STATUS_UNSUCCESSFUL : status;
}

} // namespace qvusb
