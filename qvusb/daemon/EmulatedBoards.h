// The emulated boards that `qvusbd --emulate` serves: one emulated device and one driver per
// requested type, each with its own serial number, USB position and EEPROM image.
#pragma once

#include "DriverDevice.h"
#include "EmulatedDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvusb {

// How an emulated board comes up: running its firmware, still in its controller's loader (the
// library skips it), or seen on the bus but not openable (published as a failed device).
enum class EmulatedBoardKind { Firmware, Loader, Unopenable };

struct EmulatedBoardChoice {
    explicit EmulatedBoardChoice(std::uint16_t type, EmulatedBoardKind boardKind = EmulatedBoardKind::Firmware)
        : typeCode(type), kind(boardKind)
    {
    }
    std::uint16_t typeCode;
    EmulatedBoardKind kind;
    std::uint64_t inputBitrate = 0; // bit/s of the record input; 0 keeps the emulator's own
    // Directory the board's play output is written to, as play-<serial>.ts; empty: not written.
    std::string playSinkDirectory;
    // The transport-stream file the board's record input carries, looped; empty: a generated one.
    std::string recordSource;
};

struct EmulatedBoard {
    std::string devicePath;
    std::unique_ptr<emu::EmulatedDevice> device;
    // Not started for a board that cannot be opened.
    std::unique_ptr<DriverDevice> driver;
    // How its driver's last start ended; a board whose start failed is not ready.
    NtStatus startStatus = STATUS_SUCCESS;
    // The file the board's play output goes to; empty when it is not written.
    std::string playSinkPath;
    bool openable() const { return device && device->openable(); }
};

class EmulatedBoards {
public:
    static constexpr std::uint16_t kTypeCodes[] = {31, 44, 52, 61, 63, 70};
    static bool isTypeCode(unsigned value);
    static std::string devicePathFor(std::uint16_t vendorId, std::uint16_t productId, const std::string& location);

    // EEPROM images are kept in `stateDirectory`, so a restarted daemon finds them again. Without
    // a data directory in `config` the drivers load files from qvusbDaemonDataDirectory(true).
    EmulatedBoards(const std::string& stateDirectory, const std::vector<EmulatedBoardChoice>& choices,
                   DriverConfig config = {});
    // Boards that all run their firmware.
    EmulatedBoards(const std::vector<std::uint16_t>& types, const std::string& stateDirectory,
                   DriverConfig config = {});
    // Drivers go first: their pipelines wait for the completions the devices still deliver.
    ~EmulatedBoards();
    EmulatedBoards(const EmulatedBoards&) = delete;
    EmulatedBoards& operator=(const EmulatedBoards&) = delete;

    // Starts every driver and, unless told otherwise, lets device time follow the wall clock (tests
    // move it by hand instead). A driver that does not start leaves its board not ready, with
    // startStatus saying why (the driver's report says more). Returns false with a message when a
    // board's play output cannot be written.
    bool start(std::string& error, bool followWallClock = true);
    // Stops the drivers: every transfer completes before a pipeline is freed.
    void stop();

    // A board that ran its loader and got its firmware leaves the bus and comes back running it;
    // its driver is then stopped and started again on the boards' own thread, which runs the
    // start sequence of the running board. `publishNow` is called for every board at once, and
    // `restarted` for each board after such a restart, both with the boards held still, so that
    // whoever serves the boards sees every state once and in order. `restarted` runs until
    // unpublish() or stop(), so it must stay valid until then.
    void publish(const std::function<void(EmulatedBoard&)>& publishNow,
                 std::function<void(EmulatedBoard&)> restarted);
    void unpublish();

    std::vector<EmulatedBoard>& boards() { return m_boards; }

private:
    void restartLoop();

    std::vector<EmulatedBoard> m_boards;

    // Boards that came back running their firmware wait here for their driver's restart.
    std::mutex m_restartMutex; // held for a whole restart
    std::condition_variable m_restartWake;
    std::deque<std::size_t> m_restartQueue;
    bool m_quit = false;
    std::function<void(EmulatedBoard&)> m_restarted;
    std::thread m_restarter;
};

} // namespace qvusb
