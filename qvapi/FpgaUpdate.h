#pragma once

// Update of a board's two FPGA flash images: written through the play path, read back through
// the record path and compared, with progress and state for a caller that polls from another
// thread. Only a completely written and completely verified image gets its version stored.

#include "qvapi/BoardTypes.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CQVBoard;

namespace qvapi {

// Waits of FPGA programming and flash update. The defaults are what the hardware needs; tests
// shorten them.
struct FpgaTiming {
    std::chrono::milliseconds settle{1000};       // after a configuration load or a boot from flash
    std::chrono::milliseconds dvbModeExtra{3000}; // after loading the combined DVB configuration
    std::chrono::milliseconds strobe{100};        // FIFO reset strobes, stream start before data
    std::chrono::milliseconds poll{10};           // between polls of the flash and the rings
    std::chrono::milliseconds stallLimit{30000};  // a flash phase that moves no byte this long fails
};

class QVAPI_API FpgaUpdate {
public:
    // Largest image the flash holds.
    static constexpr std::uint64_t kFlashCapacity = 16u << 20;
    static constexpr int kImageCount = 2;

    explicit FpgaUpdate(CQVBoard& board);

    int getNum() const;
    BOOL checkVersion(int image, BOOL* upToDate);
    void setNum(int image);
    BOOL progFileValid() const;
    const char* getProgFilename() const;
    // Writes the selected image from `path` instead of the data directory's file (a command-line
    // update names its file); the next setNum chooses the data directory's file again.
    void setProgFilename(const std::string& path) { m_imagePath = path; }
    void Reset();
    BOOL prog();
    void progBreak();
    int getProgress() const;
    _EUpdateStat getStat() const;

    // Version of `image` that this library's image files carry for `deviceType`; 0 for none.
    static std::uint16_t currentVersion(int deviceType, int image);
    // File name of a flash image for a model: model name + "_FPGA" + (image + 1) + ".qvxpof".
    static std::string imageFileName(const std::string& modelName, int image);
    // Whether a board of this description keeps its FPGA images in flash.
    static bool hasImages(const _QVDEVICEINFO& info);

    static FpgaTiming timing();
    static void setTiming(const FpgaTiming& timing);

private:
    class ControlWord;

    bool hasImages() const;
    bool loadImage(std::vector<std::uint8_t>& image, std::uint32_t& length) const;
    bool resetFifos();
    bool writeImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length);
    bool waitWriteFinished(std::uint32_t length);
    bool verifyImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length, bool& equal);
    bool readWord(std::uint8_t address, std::uint32_t& value);
    bool storeVersion();
    void setProgressFromBytes(std::uint64_t bytes, std::uint32_t length);
    BOOL fail();

    // A new phase starts with its own progress, in one step, so that no poller sees the new
    // state with the old phase's progress.
    void setStatus(_EUpdateStat state, int progress);
    void setState(_EUpdateStat state);
    void setProgress(int progress);

    CQVBoard& m_board;
    int m_image = 0;
    std::string m_imagePath;
    // State in the low byte, progress above it: a poller always sees a pair that belonged
    // together.
    std::atomic<std::uint32_t> m_status{UPDATE_STAT_IDLE};
    std::atomic<bool> m_break{false};
};

} // namespace qvapi
