/*
 * Tracks whether the FPGA is configured and with which image, naming the image by a 64-bit FNV-1a
 * hash. A download hashes its bytes chunk by chunk as they arrive, so the personality it yields
 * equals personalityOf of the whole image.
 */
#include "FpgaConfiguration.h"

namespace qvusb::emu {

namespace {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

std::uint64_t fnvAdd(std::uint64_t hash, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        hash = (hash ^ data[i]) * kFnvPrime;
    return hash;
}

} // namespace

std::uint64_t FpgaConfiguration::personalityOf(const std::vector<std::uint8_t>& image)
{
    return fnvAdd(kFnvOffset, image.data(), image.size());
}

void FpgaConfiguration::beginDownload()
{
    // Cleared at the start, so a refused or abandoned download leaves the FPGA unconfigured.
    m_configured = false;
    m_downloading = true;
    m_imageBytes = 0;
    m_imageHash = kFnvOffset;
}

void FpgaConfiguration::addImageBytes(const std::uint8_t* data, std::size_t length)
{
    m_imageHash = fnvAdd(m_imageHash, data, length);
    m_imageBytes += length;
}

void FpgaConfiguration::finishDownload(bool take)
{
    m_downloading = false;
    // Without `take`, configured stays false and the previous personality value is left as it was.
    if (take) {
        m_configured = true;
        m_personality = m_imageHash;
    }
}

void FpgaConfiguration::boot(std::optional<std::uint64_t> personality)
{
    // Whatever ran before is gone, even when the image does not configure the FPGA.
    m_downloading = false;
    m_configured = personality.has_value();
    m_personality = personality.value_or(0);
}

} // namespace qvusb::emu
