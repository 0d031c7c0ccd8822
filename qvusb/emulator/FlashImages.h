// The configuration flash beside the FPGA: a few numbered images, each either still the one the
// board left the factory with, completely written, or torn by a write that never finished. Kept in
// files next to the EEPROM image so that a restarted emulator boots what the last one wrote.
//
// File format (private to the emulator): one state byte (1 written, 2 torn), then the image bytes.
// No file means the factory image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvusb::emu {

enum class FlashImageState : std::uint8_t {
    Factory = 0,
    Written = 1,
    Torn = 2,
};

class FlashImages {
public:
    static constexpr unsigned kImageCount = 2;
    // Larger images do not fit: their writes stop here and never finish. Also keeps a read-back,
    // which the device delivers without pacing, inside the driver's record ring.
    static constexpr std::size_t kImageCapacity = 8u << 20;

    // `basePath` empty: the images live in memory only; otherwise image n is `basePath` + ".flash<n>".
    explicit FlashImages(std::filesystem::path basePath);

    static bool exists(unsigned image) { return image < kImageCount; }

    // Erases the image to `length` bytes of 0xFF (at most the capacity) and marks it torn until
    // finishWrite(). Nothing is saved yet.
    void beginWrite(unsigned image, std::size_t length);
    // Programs bytes at `offset`; what does not fit the erased length is dropped. Returns the
    // number of bytes stored.
    std::size_t write(unsigned image, std::size_t offset, const std::uint8_t* data, std::size_t count);
    void finishWrite(unsigned image);
    // Writes every image changed since it was last saved.
    void flush();

    FlashImageState state(unsigned image) const;
    std::vector<std::uint8_t> bytes(unsigned image) const;
    // Erased flash (also beyond the image) reads as 0xFF.
    std::uint8_t byteAt(unsigned image, std::size_t offset) const;
    bool lastSaveSucceeded() const { return m_saved; }

private:
    struct Image {
        FlashImageState state = FlashImageState::Factory;
        std::vector<std::uint8_t> bytes;
        bool dirty = false;
    };

    std::filesystem::path pathOf(unsigned image) const;
    void load(unsigned image);
    void save(unsigned image);

    std::filesystem::path m_basePath;
    Image m_images[kImageCount];
    bool m_saved = true;
};

} // namespace qvusb::emu
