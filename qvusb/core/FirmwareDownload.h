// Loading the USB controller's firmware into a board that still runs its controller's loader:
// the CPU is held, the Intel HEX records go into the code RAM in file order with the loader's
// firmware-load request, and releasing the CPU starts the firmware, after which the board leaves
// the bus and comes back running it.
//
// The whole file is checked before the first request (checksums, record types, line ends CR LF
// or LF, the end-of-file record): a damaged file leaves the board untouched instead of half
// loaded. Records longer than the loader takes in one request go out as consecutive pieces.
// Records above the code RAM the loader writes are skipped and said so.
#pragma once

#include "VendorRequest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvusb {

class FirmwareDownloader {
public:
    static constexpr std::uint8_t kLoadRequest = 0xA0;
    static constexpr std::uint16_t kCpuControlAddress = 0xE600;
    static constexpr std::uint8_t kCpuHold = 1;
    static constexpr std::uint8_t kCpuRun = 0;
    // The loader's code RAM as the driver loads it; records above it are not sent.
    static constexpr std::uint32_t kHighestAddress = 0x1FFF;
    // The loader takes at most this many bytes per request.
    static constexpr std::size_t kMaxPiece = 64;

    // `report` hears what was skipped or why the download failed, for the daemon's log.
    FirmwareDownloader(VendorRequester& vendor, std::function<void(const std::string&)> report);

    // STATUS_SUCCESS once the CPU was released with the firmware loaded;
    // STATUS_INVALID_IMAGE_FORMAT for a malformed file (nothing sent); otherwise the status of
    // the first request that failed (the download stops there, the CPU stays held).
    NtStatus download(std::string_view hexText);

private:
    NtStatus setCpu(std::uint8_t state);

    VendorRequester& m_vendor;
    std::function<void(const std::string&)> m_report;
};

} // namespace qvusb
