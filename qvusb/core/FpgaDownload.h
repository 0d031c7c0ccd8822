// Loading a configuration image into the board's FPGA: a start request, the image over bulk
// pipe 0, then a status request whose nonzero answer says the FPGA took it. An FPGA may refuse an
// image that arrived intact, so the whole sequence is tried a few times.
#pragma once

#include "UsbBackend.h"
#include "VendorRequest.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace qvusb {

class FpgaDownloader {
public:
    static constexpr unsigned kAttempts = 5;
    static constexpr unsigned kImagePipe = 0;
    static constexpr std::size_t kChunkSize = 65536;

    // `transferTimeout` limits each bulk transfer of the image.
    FpgaDownloader(UsbBackend& backend, VendorRequester& vendor, std::chrono::milliseconds transferTimeout);

    // STATUS_SUCCESS once an attempt was accepted; STATUS_UNSUCCESSFUL when every attempt was
    // refused, the image is empty or pipe 0 is no bulk OUT pipe. A failing request or transfer
    // ends the download with its own status: the device is gone or not answering, and trying
    // again would only multiply the wait.
    NtStatus download(std::vector<std::uint8_t>& image);

private:
    NtStatus sendImage(std::vector<std::uint8_t>& image);
    NtStatus sendChunk(std::uint8_t* data, std::size_t length);

    UsbBackend& m_backend;
    VendorRequester& m_vendor;
    const std::chrono::milliseconds m_timeout;
};

} // namespace qvusb
