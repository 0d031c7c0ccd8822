#pragma once

// Update of the stand-alone controller that two board types carry: an Intel HEX image from the
// data directory programmed through the controller's boot loader over the board's byte channel,
// read back and compared, with progress and state for a caller that polls from another thread.
// Nothing is written to the controller before the image file has been read and checked whole and
// the controller has been identified; the version is stored only after the image was verified.

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CQVBoard;

namespace qvapi {

// Waits of the update. The defaults are what the controller needs; tests shorten them.
struct ControllerTiming {
    std::chrono::milliseconds channelTimeout{1000}; // a boot loader answer that takes longer fails
    std::chrono::milliseconds poll{25};             // between asks for an answer that is not there yet
    std::chrono::milliseconds restart{10000};       // for the controller to start its new program
};

// A controller this library programs, known by the signature its boot loader reports.
struct ControllerKind {
    std::uint8_t signature[3];
    std::size_t pageSize;
    std::size_t flashSize;
};

// The controller image of a HEX file, the flash's unused bytes erased (0xFF), and the range the
// file fills.
struct ControllerImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

class QVAPI_API ControllerUpdate {
public:
    static constexpr std::uint16_t kCurrentVersion = 16;

    explicit ControllerUpdate(CQVBoard& board);

    BOOL checkVersion(BOOL* upToDate);
    BOOL progFileValid() const;
    const char* progFilename() const { return m_imagePath.c_str(); }
    // Programs the controller from `path` instead of the data directory's file (a command-line
    // update names its file).
    void setProgFilename(const std::string& path) { m_imagePath = path; }
    BOOL program();
    // A running update is not interrupted: a controller left half-programmed would not start.
    void progBreak() {}
    int progress() const;
    _EUpdateStat state() const;

    void setTiming(const ControllerTiming& timing) { m_timing = timing; }

    // The controllers this library programs; nullptr for another signature.
    static const ControllerKind* findKind(const std::uint8_t (&signature)[3]);
    // The image of HEX file text for a flash of `flashSize` bytes; false with the reason when the
    // text is not a well-formed HEX file, holds no data, or reaches beyond the flash.
    static bool makeImage(const std::string& text, std::size_t flashSize, ControllerImage& image, std::string& error);
    // File name of the controller image of a model: base model name + "_AVR.qvxhex".
    static std::string imageFileName(const std::string& baseModelName);
    // Whether a board of this description carries the stand-alone controller.
    static bool hasController(const _QVDEVICEINFO& info);

private:
    bool hasController() const;
    BOOL fail(_EUpdateStat failure, const std::string& reason);
    // A new phase starts with its own progress, in one step, so that no poller sees the new
    // state with the old phase's progress.
    void setStatus(_EUpdateStat newState, int newProgress);
    void setProgress(int newProgress);

    CQVBoard& m_board;
    std::string m_imagePath;
    ControllerTiming m_timing;
    // State in the low byte, progress above it.
    std::atomic<std::uint32_t> m_status{UPDATE_STAT_IDLE};
};

} // namespace qvapi
