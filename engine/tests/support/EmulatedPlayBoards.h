#pragma once

// Emulated boards whose play output is written to files and whose record input may come from one,
// served by the driver inside the test process on sockets in a private runtime directory
// (QVUSB_RUNTIME_DIR), with a private data directory (QVUSB_DATA_DIR) that holds the play and record
// configurations of their FPGAs. Device time moves
// only when a test moves it, unless the boards follow the wall clock.

#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "ServerThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CQVBoard;

namespace zem::engine::test {

class EmulatedPlayBoards {
public:
    // Device type codes of the boards, in socket order.
    explicit EmulatedPlayBoards(std::vector<std::uint16_t> types = {31});
    // Stops the driver, removes the directories and gives the environment back.
    ~EmulatedPlayBoards();
    EmulatedPlayBoards(const EmulatedPlayBoards&) = delete;
    EmulatedPlayBoards& operator=(const EmulatedPlayBoards&) = delete;

    // The input of every board, from the next start on: a transport-stream file, looped, at
    // `inputBitrate` bit/s (0: the emulator's own rate). Without a file: the generated stream.
    void setRecordSource(std::string path, std::uint64_t inputBitrate = 0)
    {
        m_recordSource = std::move(path);
        m_inputBitrate = inputBitrate;
    }

    // False with a message when something did not come up. A second start after stop() brings
    // the boards back, EEPROMs as they were, play outputs empty.
    bool start(std::string& error, bool followWallClock = false);
    // Server and boards go, as when the driver stops; the files stay.
    void stop();

    qvusb::emu::EmulatedDevice& device(std::size_t index);
    const std::string& devicePath(std::size_t index);
    // The file the board's play output goes to.
    const std::string& sinkPath(std::size_t index);
    std::string runtimeDirectory() const { return m_root + "/run"; }
    std::string dataDirectory() const { return m_root + "/data"; }

private:
    std::vector<std::uint16_t> m_types;
    std::string m_recordSource;
    std::uint64_t m_inputBitrate = 0;
    std::string m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnvironment;
    std::string m_storeName;  // set here when the environment named none
    qvusb::RuntimeDirectory m_directory;
    std::unique_ptr<qvusb::EmulatedBoards> m_boards;
    std::unique_ptr<qvusb::ServerThread> m_server;
};

// FPGA loads, and the FIFO strobes of the device library, without the waits a real device needs,
// for as long as the object lives; the real waits again afterwards.
class FastFpgaLoads {
public:
    FastFpgaLoads();
    ~FastFpgaLoads();
    FastFpgaLoads(const FastFpgaLoads&) = delete;
    FastFpgaLoads& operator=(const FastFpgaLoads&) = delete;
};

// Moves one emulated board's time with the wall clock, as the emulator's own wall clock does, and
// keeps what its output has drained as of each step: what left the board, set against the
// board's own time, whatever the machine's load made of the wall clock meanwhile. Start the boards
// without the emulator's wall clock for it. Stopped at destruction.
class CountedDeviceClock {
public:
    struct Reading {
        std::chrono::nanoseconds deviceTime{0}; // since the clock started
        std::uint64_t bytesDrained = 0;         // from the play FIFO to the output, ever
    };

    explicit CountedDeviceClock(qvusb::emu::EmulatedDevice& device);
    ~CountedDeviceClock();
    CountedDeviceClock(const CountedDeviceClock&) = delete;
    CountedDeviceClock& operator=(const CountedDeviceClock&) = delete;

    // Any thread: as of the last step.
    Reading reading() const;

private:
    void run();

    qvusb::emu::EmulatedDevice& m_device;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_mutex;
    Reading m_reading;
    std::thread m_thread;
};

// A board claimed in the device store and opened through the board manager, as the station takes
// one; given back at the end.
class ClaimedBoard {
public:
    explicit ClaimedBoard(const std::string& devicePath);
    ~ClaimedBoard();
    ClaimedBoard(const ClaimedBoard&) = delete;
    ClaimedBoard& operator=(const ClaimedBoard&) = delete;

    CQVBoard* get() const { return m_board; }
    CQVBoard& operator*() const { return *m_board; }
    CQVBoard* operator->() const { return m_board; }
    // Gives the board back now.
    void release();

private:
    std::string m_path;
    int m_slot = -1;
    CQVBoard* m_board = nullptr;
};

}  // namespace zem::engine::test
