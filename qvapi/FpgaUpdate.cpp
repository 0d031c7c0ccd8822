/*
 * Reprograms one of a board's FPGA flash images. It loads the image file from the configuration
 * directory and resets the FIFOs. It then streams the image through the play path while the flash
 * control word enables writing, and reads it back through the record path to compare. Only after a
 * full match does it store the image's version in the private EEPROM, where checkVersion looks.
 * State and progress share one atomic word, read by getStat and getProgress, and progBreak sets a
 * flag that every loop checks. setNum chooses the image and its file, and prog depends on both.
 */
#include "qvapi/FpgaUpdate.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>

namespace qvapi {

namespace {

using Clock = std::chrono::steady_clock;

// Flash control word at FPGA address 176.
constexpr std::uint32_t kWriteReset = 1u << 0;
constexpr std::uint32_t kWriteEnable = 1u << 1;
// The written image number occupies bits 2 and 3, and selectImage keeps it in range with image &
// 3.
constexpr unsigned kWriteImageShift = 2;
constexpr std::uint32_t kReadReset = 1u << 8;
constexpr std::uint32_t kReadEnable = 1u << 9;
// The read image number occupies bits 10 and 11.
constexpr unsigned kReadImageShift = 10;
// Flash status at FPGA address 184.
constexpr std::uint32_t kStatusWriteFinished = 1u << 6;
// Register words 0 and 1: FIFO reset strobe.
constexpr std::uint32_t kFifoResetStrobe = 1u << 30;

// Image bytes per play or record packet; the last piece is padded with zeros to this size.
constexpr std::uint32_t kPieceSize = 65536;

std::mutex gTimingMutex;
// Shared by every FpgaUpdate in the process. Each step copies it once under gTimingMutex, so a
// setTiming made during a step only affects later steps.
FpgaTiming gTiming;

void pause(std::chrono::milliseconds duration)
{
    // A zero or negative duration returns at once, so a zero poll time makes the loops poll
    // without sleeping.
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

std::string nameField(const char (&field)[kDeviceNameLength])
{
    // strnlen stops at the field's end, so a name that fills the field without a terminator is
    // taken whole.
    return std::string(field, ::strnlen(field, kDeviceNameLength));
}

} // namespace

// The flash control word as last written: every change goes to the device at once.
class FpgaUpdate::ControlWord {
public:
    // m_value starts at zero, so the first write also clears any control bits the device held
    // before.
    explicit ControlWord(CQVBoard& board) : m_board(board) {}

    bool set(std::uint32_t bits)
    {
        m_value |= bits;
        return Write();
    }
    bool clear(std::uint32_t bits)
    {
        m_value &= ~bits;
        return Write();
    }
    // The clear runs only if the set succeeded.
    bool pulse(std::uint32_t bit) { return set(bit) && clear(bit); }
    bool selectImage(unsigned shift, int image)
    {
        // Example: shift 2 with image 1 clears bits 2 and 3 and sets bit 2, adding 0x4.
        m_value = (m_value & ~(3u << shift)) | (static_cast<std::uint32_t>(image & 3) << shift);
        return Write();
    }

private:
    bool Write()
    {
        // The whole word goes out low byte first in one 4-byte write.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(m_value), static_cast<std::uint8_t>(m_value >> 8),
                                       static_cast<std::uint8_t>(m_value >> 16),
                                       static_cast<std::uint8_t>(m_value >> 24)};
        return m_board.SetFpgaRegs(bytes, kFpgaFlashControl, sizeof(bytes)) != FALSE;
    }

    CQVBoard& m_board;
    std::uint32_t m_value = 0;
};

FpgaUpdate::FpgaUpdate(CQVBoard& board) : m_board(board)
{
}

FpgaTiming FpgaUpdate::timing()
{
    std::lock_guard<std::mutex> lock(gTimingMutex);
    return gTiming;
}

void FpgaUpdate::setTiming(const FpgaTiming& timing)
{
    std::lock_guard<std::mutex> lock(gTimingMutex);
    gTiming = timing;
}

std::uint16_t FpgaUpdate::currentVersion(int deviceType, int image)
{
    // Versions depend on device type and image; an unknown type or an out-of-range image gives 0.
    if (image < 0 || image >= kImageCount)
        return 0;
    switch (deviceType) {
    case QVSBUSB:
        return image == 0 ? 11 : 10;
    case QVNAUSB:
        return image == 0 ? 12 : 10;
    case QVKCUSB:
        return image == 0 ? 11 : 10;
    default:
        return 0;
    }
}

std::string FpgaUpdate::imageFileName(const std::string& modelName, int image)
{
    char number[24];
    // The image number is zero-based and the file number one-based, so model X with image 0 gives
    // X_FPGA1.qvxpof.
    std::snprintf(number, sizeof(number), "_FPGA%d", image + 1);
    return modelName + number + ".qvxpof";
}

bool FpgaUpdate::hasImages(const _QVDEVICEINFO& info)
{
    const int type = info.deviceType;
    // Both a nonzero capability byte caps120[2] and one of the three device types are required.
    return info.caps120[2] != 0 && (type == QVSBUSB || type == QVNAUSB || type == QVKCUSB);
}

bool FpgaUpdate::hasImages() const
{
    return hasImages(m_board.info());
}

int FpgaUpdate::getNum() const
{
    return hasImages() ? kImageCount : 0;
}

BOOL FpgaUpdate::checkVersion(int image, BOOL* upToDate)
{
    // Returns FALSE only for an unusable call. A completed check returns TRUE with the answer in
    // upToDate.
    if (upToDate == nullptr || !hasImages() || image < 0 || image >= kImageCount)
        return FALSE;
    std::uint8_t stored[2] = {};
    std::uint32_t length = sizeof(stored);
    // Each image has two bytes, low byte first, so image 1's version sits 2 bytes after
    // kEepromImageVersionOffset.
    const auto offset = static_cast<std::uint16_t>(kEepromImageVersionOffset + 2 * image);
    if (!m_board.GetPrivateEEpromData(stored, offset, &length, kPrivateEepromGuard) || length != sizeof(stored)) {
        // The check was made: an image whose version cannot be read is not known to be current,
        // so the update stays on offer and the flash path rewrites it rather than boot it.
        *upToDate = FALSE;
        return TRUE;
    }
    const auto version = static_cast<std::uint16_t>(stored[0] | (stored[1] << 8));
    *upToDate = version == currentVersion(m_board.info().deviceType, image) ? TRUE : FALSE;
    return TRUE;
}

void FpgaUpdate::setNum(int image)
{
    m_image = image;
    const std::string model = nameField(m_board.info().modelName);
    if (image >= 0 && image < kImageCount && !model.empty()) {
        const std::string directory = CQVBoard::configurationDirectory();
        // A slash is added only when the directory lacks one. An image out of range or an empty
        // model name leaves the path empty, which progFileValid and loadImage refuse.
        m_imagePath = directory + (directory.ends_with('/') ? "" : "/") + imageFileName(model, image);
    } else {
        m_imagePath.clear();
    }
    // Progress drops to 0, but the state is kept.
    setProgress(0);
}

BOOL FpgaUpdate::progFileValid() const
{
    std::error_code error;
    return !m_imagePath.empty() && std::filesystem::is_regular_file(m_imagePath, error) ? TRUE : FALSE;
}

const char* FpgaUpdate::getProgFilename() const
{
    return m_imagePath.c_str();
}

void FpgaUpdate::Reset()
{
    // Assigns the whole word, so progress also goes back to 0.
    m_status = UPDATE_STAT_IDLE;
}

void FpgaUpdate::progBreak()
{
    m_break = true;
}

int FpgaUpdate::getProgress() const
{
    // State sits in the low byte and progress in the byte above it, so one load gives a consistent
    // pair.
    return static_cast<int>(m_status.load() >> 8);
}

_EUpdateStat FpgaUpdate::getStat() const
{
    return static_cast<_EUpdateStat>(m_status.load() & 0xFF);
}

void FpgaUpdate::setStatus(_EUpdateStat state, int progress)
{
    // Progress is clamped to 0..100, so a call with 150 stores 100.
    m_status = static_cast<std::uint32_t>(state) | (static_cast<std::uint32_t>(std::clamp(progress, 0, 100)) << 8);
}

void FpgaUpdate::setState(_EUpdateStat state)
{
    std::uint32_t current = m_status.load();
    // compare_exchange_weak reloads current on failure, so the loop replaces only the state byte
    // without losing a progress value written in between.
    while (!m_status.compare_exchange_weak(current, (current & ~0xFFu) | static_cast<std::uint32_t>(state))) {
    }
}

void FpgaUpdate::setProgress(int progress)
{
    const auto value = static_cast<std::uint32_t>(std::clamp(progress, 0, 100));
    std::uint32_t current = m_status.load();
    // Same loop as setState, replacing only the progress byte and keeping the state.
    while (!m_status.compare_exchange_weak(current, (current & 0xFFu) | (value << 8))) {
    }
}

void FpgaUpdate::setProgressFromBytes(std::uint64_t bytes, std::uint32_t length)
{
    // Multiplies in 64 bits before dividing, so 32768 of 131072 bytes gives 25. Pieces are sent
    // whole, so the device's count can pass length and is capped at 100. length is never 0 here,
    // because loadImage refuses an empty file.
    setProgress(static_cast<int>(std::min<std::uint64_t>(100, bytes * 100 / length)));
}

BOOL FpgaUpdate::fail()
{
    setState(UPDATE_STAT_FAILED);
    return FALSE;
}

bool FpgaUpdate::loadImage(std::vector<std::uint8_t>& image, std::uint32_t& length) const
{
    std::ifstream file(m_imagePath, std::ios::binary);
    if (m_imagePath.empty() || !file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // An empty image would program nothing and divide the progress by zero; a larger one
    // than the flash cannot be stored.
    if (size <= 0 || static_cast<std::uint64_t>(size) > kFlashCapacity)
        return false;
    file.seekg(0, std::ios::beg);
    // The flash takes 16-bit words: an odd image gets one zero byte more.
    length = static_cast<std::uint32_t>((size + 1) & ~std::streamoff(1));
    try {
        image.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return static_cast<bool>(file.read(reinterpret_cast<char*>(image.data()), size));
}

bool FpgaUpdate::resetFifos()
{
    const FpgaTiming timing = this->timing();
    m_board.ResetPlayFifo();
    // The first pass sets the strobe in both configuration words and the second clears it. Each
    // pass is sent and followed by the strobe pause.
    for (const bool strobe : {true, false}) {
        {
            CQvRegisters registers(&m_board);
            QVREGISTRY& record = registers;
            for (const unsigned word : {kWordRecordConfig, kWordPlayConfig})
                record.words[word] =
                    strobe ? (record.words[word] | kFifoResetStrobe) : (record.words[word] & ~kFifoResetStrobe);
        }
        m_board.UpdateRegisters(FALSE);
        // A failed register write disables the device; nothing after it would reach the FPGA.
        if (!m_board.GetDeviceEnable())
            return false;
        pause(timing.strobe);
    }
    return true;
}

bool FpgaUpdate::readWord(std::uint8_t address, std::uint32_t& value)
{
    std::uint8_t bytes[4] = {};
    if (!m_board.GetFpgaRegs(bytes, address, sizeof(bytes)))
        return false;
    // Assembled low byte first.
    value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
            std::uint32_t(bytes[3]) << 24;
    return true;
}

bool FpgaUpdate::writeImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length)
{
    const FpgaTiming timing = this->timing();
    // prog has already set write enable, and every exit from here clears it.
    if (!m_board.StartPlaying()) {
        control.clear(kWriteEnable);
        return false;
    }
    pause(timing.strobe);

    std::vector<std::uint8_t> piece(kPieceSize);
    bool ok = true;
    // The loop stops on failure, at the end of the image or on a break. A break leaves ok true,
    // but the verify that follows then compares nothing, so prog still fails.
    for (std::uint32_t offset = 0; ok && offset < length && !m_break; offset += kPieceSize) {
        const std::uint32_t count = std::min(kPieceSize, length - offset);
        std::memcpy(piece.data(), image.data() + offset, count);
        std::fill(piece.begin() + count, piece.end(), std::uint8_t(0));
        // A full play ring refuses the piece; it is offered again until the ring has drained.
        bool sent = false;
        const Clock::time_point since = Clock::now();
        while (!m_break) {
            // A disabled device "accepts" play data and drops it.
            if (!m_board.GetDeviceEnable()) {
                ok = false;
                break;
            }
            if (m_board.SendPlayPacketDirect(piece.data(), kPieceSize)) {
                sent = true;
                break;
            }
            // The stall limit counts from the first offer of this piece, so a ring that drains
            // within the limit is waited for.
            if (Clock::now() - since > timing.stallLimit) {
                ok = false;
                break;
            }
            pause(timing.poll);
        }
        if (!ok || !sent)
            break;
        std::uint32_t written = 0;
        if (!readWord(kFpgaFlashProgress, written)) {
            ok = false;
            break;
        }
        // Progress follows the flash's own byte count, not the bytes sent.
        setProgressFromBytes(written, length);
    }
    if (ok)
        ok = waitWriteFinished(length);
    // Playing stops and write enable is cleared on every path after StartPlaying succeeded.
    m_board.StopPlaying();
    if (!control.clear(kWriteEnable))
        ok = false;
    return ok;
}

bool FpgaUpdate::waitWriteFinished(std::uint32_t length)
{
    const FpgaTiming timing = this->timing();
    Clock::time_point since = Clock::now();
    std::uint32_t lastWritten = 0;
    bool first = true;
    while (!m_break) {
        std::uint32_t status = 0;
        std::uint32_t written = 0;
        if (!readWord(kFpgaFlashStatus, status) || !readWord(kFpgaFlashProgress, written))
            return false;
        setProgressFromBytes(written, length);
        if (status & kStatusWriteFinished)
            return true;
        // The stall timer restarts whenever the flash count moves, so only a count that stands
        // still longer than stallLimit fails the wait.
        if (first || written != lastWritten) {
            lastWritten = written;
            first = false;
            since = Clock::now();
        } else if (Clock::now() - since > timing.stallLimit) {
            return false;
        }
        pause(timing.poll);
    }
    // A break ends the wait as success; prog's later checks decide the outcome.
    return true;
}

bool FpgaUpdate::verifyImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length,
                             bool& equal)
{
    const FpgaTiming timing = this->timing();
    equal = false;
    setStatus(UPDATE_STAT_VERIFYING, 0);
    if (!m_board.StartRecording())
        return false;
    pause(timing.strobe);
    // Resets the read side, selects the same image that was written, then enables reading. A
    // failed step skips the rest and the loop.
    bool ok = control.pulse(kReadReset) && control.selectImage(kReadImageShift, m_image) && control.set(kReadEnable);

    std::vector<std::uint8_t> piece(kPieceSize);
    std::uint64_t compared = 0;
    bool mismatch = false;
    Clock::time_point since = Clock::now();
    while (ok && !mismatch && compared < length && !m_break) {
        std::uint32_t received = 0;
        if (!m_board.GetRecordPacketDirect(piece.data(), kPieceSize, &received)) {
            ok = false;
            break;
        }
        // Clamped so that a reported count above the piece size cannot lead past the buffer.
        received = std::min(received, kPieceSize);
        if (received > 0) {
            // The image is read back padded to whole pieces; only its own bytes count.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(received, length - compared));
            // For a 100000-byte image, the second piece compares 34464 of its 65536 bytes.
            mismatch = std::memcmp(piece.data(), image.data() + compared, count) != 0;
            compared += count;
            setProgressFromBytes(compared, length);
            since = Clock::now();
        } else if (Clock::now() - since > timing.stallLimit) {
            ok = false;
            break;
        }
        pause(timing.poll);
    }
    // Recording stops and read enable is cleared whatever the loop's outcome.
    m_board.StopRecording();
    if (!control.clear(kReadEnable))
        ok = false;
    // An image read back only in part is no verified image, however well that part compared.
    equal = ok && !mismatch && compared >= length;
    return ok;
}

bool FpgaUpdate::storeVersion()
{
    // Stores the same value, at the same offset and in the same byte order, that checkVersion
    // compares against.
    const std::uint16_t version = currentVersion(m_board.info().deviceType, m_image);
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(version & 0xFF), static_cast<std::uint8_t>(version >> 8)};
    std::uint32_t length = sizeof(bytes);
    const auto offset = static_cast<std::uint16_t>(kEepromImageVersionOffset + 2 * m_image);
    return m_board.WritePrivateEEpromData(bytes, offset, &length, kPrivateEepromGuard) != FALSE;
}

BOOL FpgaUpdate::prog()
{
    // Clears any break left over from an earlier run.
    m_break = false;
    if (!hasImages() || m_image < 0 || m_image >= kImageCount || !m_board.GetDeviceEnable())
        return fail();
    std::vector<std::uint8_t> image;
    std::uint32_t length = 0;
    // The file is checked before anything touches the flash.
    if (!loadImage(image, length))
        return fail();
    if (!resetFifos())
        return fail();

    setStatus(UPDATE_STAT_WRITING, 0);
    ControlWord control(m_board);
    const std::uint8_t lengthBytes[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length >> 16),
                                         static_cast<std::uint8_t>(length >> 24)};
    // Order: pulse write reset, give the length, select the image, then enable writing. Any
    // failure clears write enable before failing.
    if (!control.pulse(kWriteReset) || !m_board.SetFpgaRegs(lengthBytes, kFpgaFlashLength, sizeof(lengthBytes)) ||
        !control.selectImage(kWriteImageShift, m_image) || !control.set(kWriteEnable)) {
        control.clear(kWriteEnable);
        return fail();
    }
    if (!writeImage(control, image, length))
        return fail();

    bool equal = false;
    // A break during verify also fails the update, even when the compare completed.
    if (!verifyImage(control, image, length, equal) || !equal || m_break)
        return fail();
    // Only now is the image known to be whole: its version says so from here on.
    if (!storeVersion())
        return fail();
    setState(UPDATE_STAT_FINISHED);
    return TRUE;
}

} // namespace qvapi
