// Whether the FPGA is configured and with what: a download of an image on pipe 0 between
// requests 0x28 and 0x29, or a boot from the configuration flash. The personality names what runs
// (a hash of the image), so a test can tell which image the board took. Not locked: the device
// calls it with its own lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qvusb::emu {

class FpgaConfiguration {
public:
    // The personality an image gives, whether downloaded or booted from flash.
    static std::uint64_t personalityOf(const std::vector<std::uint8_t>& image);

    // 0x28: whatever ran is gone; the bytes of the next image follow on pipe 0.
    void beginDownload();
    bool downloading() const { return m_downloading; }
    void addImageBytes(const std::uint8_t* data, std::size_t length);
    // True when 0x29 finds a download with bytes in it, which the FPGA may take or refuse.
    bool downloadComplete() const { return m_downloading && m_imageBytes > 0; }
    // 0x29: ends the download; the image configures the FPGA when `take` is set.
    void finishDownload(bool take);
    // Boot from flash: configured with `personality`, or not at all (nullopt: a torn image).
    void boot(std::optional<std::uint64_t> personality);

    bool configured() const { return m_configured; }
    std::uint64_t personality() const { return m_personality; }

private:
    bool m_configured = false;
    bool m_downloading = false;
    std::uint64_t m_imageBytes = 0;
    std::uint64_t m_imageHash = 0;
    std::uint64_t m_personality = 0;
};

} // namespace qvusb::emu
