/*
 * Programs a board's stand-alone controller through its boot loader from an Intel HEX image in the
 * configuration directory. program reads and checks the whole file, then opens a USBPort on the
 * board's device and identifies the controller by signature. It then erases, writes and reads back
 * the flash, waits for the restart, and stores kCurrentVersion in the private EEPROM, which
 * checkVersion later compares. State and progress share one atomic word, so another thread can
 * poll state() and progress() while program runs.
 */
#include "qvapi/ControllerUpdate.h"

#include "qvapi/Avr109Connection.h"
#include "qvapi/Board.h"
#include "qvapi/USBPort.h"

#include <qvusb/IntelHex.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace qvapi {

namespace {

// One entry per controller this code programs: three signature bytes, the page size given to the
// boot loader and the flash size in bytes.
constexpr ControllerKind kKinds[] = {
    {{0x1E, 0x96, 0x42}, 128, 64u * 1024u},
    {{0x1E, 0x97, 0x42}, 256, 128u * 1024u},
};

// The largest flash of the controllers above: a HEX file is checked against it before any
// controller is asked, and against the controller's own size once it is known.
constexpr std::size_t kLargestFlash = 128u * 1024u;

// A HEX image is text of a few hundred kilobytes at most; a larger file is not one.
constexpr std::uintmax_t kLargestFile = 8u << 20;

// m_status holds the state in the low byte and the percentage above it; writing (1) at 40 % is 1 |
// 40 << 8 = 0x2801.
constexpr std::uint32_t kStateMask = 0xFF;
constexpr unsigned kProgressShift = 8;

int percent(std::size_t done, std::size_t total)
{
    // A zero total counts as complete. Otherwise the result is floored and capped at 100, so 3 of
    // 8 pages gives 37.
    return total == 0 ? 100 : static_cast<int>(std::min<std::size_t>(100, done * 100 / total));
}

bool readText(const std::string& path, std::string& text, std::string& error)
{
    std::error_code code;
    // The size is checked before anything is read, so a missing file and an oversized one both
    // fail without being loaded.
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = "the controller image " + path + " cannot be read";
        return false;
    }
    if (size > kLargestFile) {
        error = "the controller image " + path + " is too large for a HEX file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // Testing both streams after the copy catches a file that could not be opened as well as one
    // that failed while being read.
    if (!file || !content) {
        error = "the controller image " + path + " cannot be read";
        return false;
    }
    text = content.str();
    return true;
}

} // namespace

ControllerUpdate::ControllerUpdate(CQVBoard& board) : m_board(board)
{
    const char (&field)[kDeviceNameLength] = m_board.info().baseModelName;
    // The name field need not be terminated; strnlen bounds it to kDeviceNameLength bytes.
    const std::string model(field, ::strnlen(field, kDeviceNameLength));
    if (hasController() && !model.empty()) {
        const std::string directory = CQVBoard::configurationDirectory();
        // A separator is added only when missing, so directory cfg and model ABC give
        // cfg/ABC_AVR.qvxhex. Without a controller or a model the path stays empty and
        // progFileValid reports FALSE.
        m_imagePath = directory + (directory.ends_with('/') ? "" : "/") + imageFileName(model);
    }
}

std::string ControllerUpdate::imageFileName(const std::string& baseModelName)
{
    return baseModelName + "_AVR.qvxhex";
}

const ControllerKind* ControllerUpdate::findKind(const std::uint8_t (&signature)[3])
{
    for (const ControllerKind& kind : kKinds)
        if (std::equal(std::begin(signature), std::end(signature), std::begin(kind.signature)))
            return &kind;
    return nullptr;
}

bool ControllerUpdate::makeImage(const std::string& text, std::size_t flashSize, ControllerImage& image,
                                 std::string& error)
{
    const qvusb::hex::HexFile file = qvusb::hex::parseIntelHex(text);
    if (!file.ok()) {
        error = "the controller image is damaged: " + file.errorText();
        return false;
    }
    // A file whose records all carry no data is refused like an empty one.
    if (file.records.empty() ||
        std::all_of(file.records.begin(), file.records.end(), [](const auto& r) { return r.data.empty(); })) {
        error = "the controller image holds no data";
        return false;
    }
    // Unwritten bytes stay 0xFF, and first starts at the top of the 32-bit range so the first data
    // record sets it.
    image.bytes.assign(flashSize, 0xFF);
    image.first = 0xFFFFFFFFu;
    image.last = 0;
    for (const qvusb::hex::HexRecord& record : file.records) {
        if (record.data.empty())
            continue;
        // The end is computed in 64 bits so address plus length cannot wrap. With a 65536-byte
        // flash, 32 bytes at 0xFFF0 end at 65552 and are rejected.
        const std::uint64_t end = std::uint64_t{record.address} + record.data.size();
        if (end > flashSize) {
            error = "the controller image reaches beyond the controller's flash (line " +
                    std::to_string(record.line) + ")";
            return false;
        }
        // Overlapping records are accepted; a later one overwrites the earlier bytes.
        std::copy(record.data.begin(), record.data.end(), image.bytes.begin() + record.address);
        image.first = std::min(image.first, record.address);
        image.last = std::max(image.last, static_cast<std::uint32_t>(end - 1));
    }
    return true;
}

bool ControllerUpdate::hasController(const _QVDEVICEINFO& info)
{
    return info.caps120[3] != 0 && (info.deviceType == QVSBUSB || info.deviceType == QVNAUSB);
}

bool ControllerUpdate::hasController() const
{
    return hasController(m_board.info());
}

BOOL ControllerUpdate::checkVersion(BOOL* upToDate)
{
    // Without a controller the call returns FALSE and leaves *upToDate TRUE.
    if (upToDate)
        *upToDate = TRUE;
    if (!hasController())
        return FALSE;
    std::uint8_t bytes[2] = {};
    std::uint32_t length = sizeof(bytes);
    const bool read = m_board.GetPrivateEEpromData(bytes, kEepromControllerVersionOffset, &length,
                                                   kPrivateEepromGuard) &&
                      length == sizeof(bytes);
    // Decoded low byte first, as program stores it, so bytes 0x34, 0x12 give 0x1234. A failed or
    // short read counts as not up to date.
    const auto version = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    if (upToDate)
        *upToDate = read && version == kCurrentVersion ? TRUE : FALSE;
    return TRUE;
}

BOOL ControllerUpdate::progFileValid() const
{
    std::error_code error;
    return !m_imagePath.empty() && std::filesystem::is_regular_file(m_imagePath, error) ? TRUE : FALSE;
}

int ControllerUpdate::progress() const
{
    return static_cast<int>(m_status.load() >> kProgressShift);
}

_EUpdateStat ControllerUpdate::state() const
{
    return static_cast<_EUpdateStat>(m_status.load() & kStateMask);
}

void ControllerUpdate::setStatus(_EUpdateStat newState, int newProgress)
{
    m_status.store(static_cast<std::uint32_t>(newState) | static_cast<std::uint32_t>(newProgress) << kProgressShift);
}

void ControllerUpdate::setProgress(int newProgress)
{
    std::uint32_t current = m_status.load();
    // The loop keeps whatever state byte is current, so a concurrent setStatus is not undone;
    // compare_exchange_weak reloads current after each failure.
    while (!m_status.compare_exchange_weak(current, (current & kStateMask) |
                                                        static_cast<std::uint32_t>(newProgress) << kProgressShift)) {
    }
}

BOOL ControllerUpdate::fail(_EUpdateStat failure, const std::string& reason)
{
    // The failure keeps the last progress, so a poller sees how far the update got.
    setStatus(failure, progress());
    CQVBoard::SetErrorMessage(reason.c_str());
    return FALSE;
}

BOOL ControllerUpdate::program()
{
    // Reset first so the state of an earlier run does not linger.
    setStatus(UPDATE_STAT_IDLE, 0);
    // A board without the controller is not touched at all: its byte channel leads nowhere.
    if (!hasController())
        return fail(UPDATE_STAT_FAILED, "This board has no stand-alone controller.");

    // The whole file is read and checked before the controller is asked anything.
    std::string text;
    std::string error;
    ControllerImage image;
    // Checked against the largest flash here, since the controller's own size is not known yet.
    if (!readText(m_imagePath, text, error) || !makeImage(text, kLargestFlash, image, error))
        return fail(UPDATE_STAT_FAILED, error);

    CDevice* device = m_board.device();
    if (device == nullptr)
        return fail(UPDATE_STAT_FAILED, "The board has no device.");
    USBPort port(*device, m_timing.channelTimeout, m_timing.poll);
    if (!port.open())
        return fail(UPDATE_STAT_FAILED, port.lastError().text);
    Avr109Connection bootLoader(port);

    std::string programmer;
    std::array<std::uint8_t, 3> answer{};
    std::string version;
    if (!bootLoader.readProgrammerId(programmer) || !bootLoader.readSignature(answer) ||
        !bootLoader.readVersion(version))
        return fail(UPDATE_STAT_FAILED, bootLoader.lastError());
    const std::uint8_t signature[3] = {answer[0], answer[1], answer[2]};
    const ControllerKind* kind = findKind(signature);
    if (kind == nullptr)
        return fail(UPDATE_STAT_WRONG_CONTROLLER, "The controller's signature is not one this update programs.");

    setStatus(UPDATE_STAT_CONNECTED, 0);
    if (!bootLoader.enterProgrammingMode())
        return fail(UPDATE_STAT_NO_PROGRAMMING_MODE, bootLoader.lastError());
    bootLoader.setPageSize(kind->pageSize);
    // The image is sized to the flash it was built for. An image built for 128 KiB is therefore
    // rebuilt for a 64 KiB controller, and refused if any data lies above 64 KiB.
    if (kind->flashSize < image.bytes.size()) {
        // The same file on this controller's smaller flash: checked again before anything is erased.
        if (!makeImage(text, kind->flashSize, image, error))
            return fail(UPDATE_STAT_FAILED, error);
    }

    setStatus(UPDATE_STAT_WRITING, 0);
    // Shared by writing and verifying, so progress starts again from 0 % when verification begins.
    const auto pageDone = [this](std::size_t done, std::size_t total) { setProgress(percent(done, total)); };
    // A page write only clears bits: the flash is erased first.
    if (!bootLoader.eraseChip() || !bootLoader.programFlash(image.bytes, image.first, image.last, pageDone))
        return fail(UPDATE_STAT_FAILED, bootLoader.lastError());

    setStatus(UPDATE_STAT_VERIFYING, 0);
    // Sized and padded like the image, so the comparison below runs byte for byte from address 0.
    std::vector<std::uint8_t> readBack(image.bytes.size(), 0xFF);
    if (!bootLoader.readFlash(readBack, image.first, image.last, pageDone))
        return fail(UPDATE_STAT_FAILED, bootLoader.lastError());
    const auto difference = std::mismatch(image.bytes.begin(), image.bytes.end(), readBack.begin());
    if (difference.first != image.bytes.end()) {
        // Because the image starts at address 0, the offset is the flash address of the first
        // differing byte.
        const auto offset = static_cast<std::size_t>(difference.first - image.bytes.begin());
        return fail(UPDATE_STAT_FAILED, "The controller's flash differs from the image at byte " +
                                            std::to_string(offset) + ".");
    }
    if (!bootLoader.leaveProgrammingMode() || !bootLoader.exitBootLoader())
        return fail(UPDATE_STAT_FAILED, bootLoader.lastError());
    port.close();

    // The controller restarts into its new program before the board may use it.
    if (m_timing.restart.count() > 0)
        std::this_thread::sleep_for(m_timing.restart);
    // Stored low byte first, matching the decoding in checkVersion.
    const std::uint8_t stored[2] = {static_cast<std::uint8_t>(kCurrentVersion & 0xFF),
                                    static_cast<std::uint8_t>(kCurrentVersion >> 8)};
    std::uint32_t length = sizeof(stored);
    if (!m_board.WritePrivateEEpromData(stored, kEepromControllerVersionOffset, &length, kPrivateEepromGuard) ||
        length != sizeof(stored))
        return fail(UPDATE_STAT_FAILED, "The controller was updated, but its version could not be stored.");
    setStatus(UPDATE_STAT_FINISHED, 100);
    return TRUE;
}

} // namespace qvapi
