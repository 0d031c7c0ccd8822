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

    int GetNum() const;
    BOOL CheckVersion(int image, BOOL* upToDate);
    void SetNum(int image);
    BOOL ProgFileValid() const;
    const char* GetProgFilename() const;
    void Reset();
    BOOL Prog();
    void ProgBreak();
    int GetProgress() const;
    _EUpdateStat GetStat() const;

    // Version of `image` that this library's image files carry for `deviceType`; 0 for none.
    static std::uint16_t CurrentVersion(int deviceType, int image);
    // File name of a flash image for a model: model name + "_FPGA" + (image + 1) + ".qvxpof".
    static std::string ImageFileName(const std::string& modelName, int image);

    static FpgaTiming Timing();
    static void SetTiming(const FpgaTiming& timing);

private:
    class ControlWord;

    bool HasImages() const;
    bool LoadImage(std::vector<std::uint8_t>& image, std::uint32_t& length) const;
    bool ResetFifos();
    bool WriteImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length);
    bool WaitWriteFinished(std::uint32_t length);
    bool VerifyImage(ControlWord& control, const std::vector<std::uint8_t>& image, std::uint32_t length, bool& equal);
    bool ReadWord(std::uint8_t address, std::uint32_t& value);
    bool StoreVersion();
    void SetProgressFromBytes(std::uint64_t bytes, std::uint32_t length);
    BOOL Fail();

    // A new phase starts with its own progress, in one step, so that no poller sees the new
    // state with the old phase's progress.
    void SetStatus(_EUpdateStat state, int progress);
    void SetState(_EUpdateStat state);
    void SetProgress(int progress);

    CQVBoard& m_board;
    int m_image = 0;
    std::string m_imagePath;
    // State in the low byte, progress above it: a poller always sees a pair that belonged
    // together.
    std::atomic<std::uint32_t> m_status{UPDATE_STAT_IDLE};
    std::atomic<bool> m_break{false};
};

} // namespace qvapi
