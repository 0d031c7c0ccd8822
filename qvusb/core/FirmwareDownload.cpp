/*
 * Parses and checks the whole Intel HEX text before anything is sent, then holds the controller
 * CPU through the loader request at the CPU control address, sends each record in pieces whose
 * wValue is the address of that piece, and releases the CPU at the end. A failed request stops the
 * download with the CPU still held. Where a record reaches past kHighestAddress, its remaining
 * bytes are not sent, and the report names the address where that starts.
 */
#include "FirmwareDownload.h"

#include <qvusb/IntelHex.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qvusb {

namespace {

// At least four hex digits, more when needed: 0x1FFF gives "0x1FFF" and 0x12345 gives "0x12345";
// even eight digits fit in the 16 bytes.
std::string hexAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", address);
    return text;
}

} // namespace

FirmwareDownloader::FirmwareDownloader(VendorRequester& vendor, std::function<void(const std::string&)> report)
    : m_vendor(vendor), m_report(std::move(report))
{
}

NtStatus FirmwareDownloader::setCpu(std::uint8_t state)
{
    std::uint8_t byte = state;
    return m_vendor.send(VendorDirection::Out, kLoadRequest, kCpuControlAddress, &byte, 1).status;
}

NtStatus FirmwareDownloader::download(std::string_view hexText)
{
    const hex::HexFile file = hex::parseIntelHex(hexText);
    if (!file.ok()) {
        if (m_report)
            m_report("controller firmware refused, nothing loaded: " + file.errorText());
        return STATUS_INVALID_IMAGE_FORMAT;
    }

    NtStatus status = setCpu(kCpuHold);
    if (!ntSuccess(status))
        return status;
    // One piece per request: the loader reads wValue as the address of each piece, so the
    // continuation rule of the firmware's requests must not apply here.
    const std::size_t pieceLimit = std::clamp<std::size_t>(m_vendor.maxPacketSize(), 1, kMaxPiece);
    for (const hex::HexRecord& record : file.records) {
        std::size_t offset = 0;
        bool skipped = false;
        // do/while, so a record with no data still sends one zero-length request at its address.
        do {
            // Computed in 64 bits so the sum cannot wrap. With a 16-byte limit, a 40-byte record
            // at 0x1FF0 sends 16 bytes at 0x1FF0; 0x2000 then exceeds the limit, so the other 24
            // bytes are skipped.
            const std::uint64_t address = std::uint64_t{record.address} + offset;
            const std::size_t piece = std::min(pieceLimit, record.data.size() - offset);
            if (address > kHighestAddress) {
                skipped = true;
                break;
            }
            std::vector<std::uint8_t> data(record.data.begin() + static_cast<std::ptrdiff_t>(offset),
                                           record.data.begin() + static_cast<std::ptrdiff_t>(offset + piece));
            status = m_vendor.send(VendorDirection::Out, kLoadRequest, static_cast<std::uint16_t>(address),
                                   data.empty() ? nullptr : data.data(), data.size())
                         .status;
            if (!ntSuccess(status)) {
                if (m_report)
                    m_report("controller firmware load failed at " + hexAddress(static_cast<std::uint32_t>(address)) +
                             " (line " + std::to_string(record.line) + ")");
                return status;
            }
            offset += piece;
        } while (offset < record.data.size());
        if (skipped && m_report)
            m_report("controller firmware: the record of line " + std::to_string(record.line) + " at " +
                     hexAddress(record.address + static_cast<std::uint32_t>(offset)) + " lies above " +
                     hexAddress(kHighestAddress) + " and is not loaded");
    }
    // The CPU is released only after every record was sent or skipped.
    return setCpu(kCpuRun);
}

} // namespace qvusb
