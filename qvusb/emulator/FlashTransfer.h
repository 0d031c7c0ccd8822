// The FPGA's access to its configuration flash through registers 176..188: a write of image n
// from the play pipe, a read-back of image n on the record pipe, and the images themselves.
//
// Images are written and read back without pacing: a play transfer is stored as soon as play is
// on and writing is enabled, and a read-back transfer is filled as soon as record is on and
// reading is enabled. Not locked: the device calls it with its own lock held.
#pragma once

#include "FaultPlan.h"
#include "FlashImages.h"
#include "FpgaRegisterFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvusb::emu {

class FlashTransfer {
public:
    // `basePath` as for FlashImages: empty keeps the images in memory only.
    FlashTransfer(std::filesystem::path basePath, const FaultPlan& faults);

    // Control word bits 1 (write enable) and 9 (read enable).
    static bool writing(const FpgaRegisterFile& registers);
    static bool reading(const FpgaRegisterFile& registers);

    // The flash strobes of one written register byte.
    void applyStrobes(const RegisterStrobes& strobes, FpgaRegisterFile& registers);
    // After a register write: an image left unfinished when writing is switched off is saved as
    // it is, torn.
    void registersWritten(const FpgaRegisterFile& registers);
    // One play transfer while writing is enabled. A write opens with its first byte after a write
    // reset and keeps the image number and length it found then.
    void program(const std::uint8_t* data, std::size_t length, FpgaRegisterFile& registers);
    // Fills one record transfer with the next bytes of the image being read back, padded with
    // zeros after its end; false, touching nothing, once the transfer holding the last image byte
    // has gone (the pipe then NAKs until the next read reset).
    bool readBack(std::uint8_t* buffer, std::size_t length, const FpgaRegisterFile& registers);

    // Saves every image changed since it was last saved.
    void flush() { m_images.flush(); }
    FlashImageState state(unsigned image) const { return m_images.state(image); }
    std::vector<std::uint8_t> bytes(unsigned image) const { return m_images.bytes(image); }

private:
    const FaultPlan& m_faults;
    FlashImages m_images;
    bool m_writeOpen = false;
    unsigned m_writeImage = 0;
    std::uint64_t m_writeLength = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_readPosition = 0;
};

} // namespace qvusb::emu
