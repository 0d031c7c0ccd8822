/*
 * Builds the emulated board setup for play and capture tests. On its first start,
 * EmulatedPlayBoards creates a temporary root holding placeholder configuration images and a sink
 * directory, and points the library at them through environment variables it saves first. Each
 * start then creates the emulated boards and a server thread for them. stop and the destructor
 * tear these down, remove the root and any store the object named, and restore the saved
 * environment. FastFpgaLoads sets FPGA timing to zero for its lifetime, CountedDeviceClock runs a
 * thread that drives a device's clock, and ClaimedBoard holds one board slot until release.
 */
#include "EmulatedPlayBoards.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/FpgaUpdate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zem::engine::test {

namespace {

std::string makeTempDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zem-play-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    const char* made = ::mkdtemp(pattern.data());
    // An empty result means creation failed, and start reports that.
    return made ? std::string(made) : std::string();
}

// The configurations a play or a capture may load on the boards the tests use: type 31 (model
// QVKBUSB) and type 70 (QVKCUSB), each per kind. The emulated FPGA takes any image.
void writeConfigurations(const std::string& directory)
{
    for (const char* model : {"QVKBUSB", "QVKCUSB"}) {
        for (const char* suffix : {"_DVB_PLAY.qvxcfg", "_SMPTE_PLAY.qvxcfg", "_RAW_PLAY.qvxcfg", "_DVB_REC.qvxcfg",
                                   "_SMPTE_REC.qvxcfg", "_RAW_REC.qvxcfg"}) {
            std::ofstream image(directory + "/" + model + suffix, std::ios::binary);
            // The images are 4096 filler bytes, which the emulated FPGA accepts.
            image << std::string(4096, '\x5A');
        }
    }
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

EmulatedPlayBoards::EmulatedPlayBoards(std::vector<std::uint16_t> types) : m_types(std::move(types)) {}

EmulatedPlayBoards::~EmulatedPlayBoards()
{
    // Stops the server and boards before their directories are removed from under them.
    stop();
    if (!m_root.empty())
        std::filesystem::remove_all(m_root);
    // Removes only the store this object named, never one the process already had.
    if (!m_storeName.empty())
        qvapi::CQVDevices::removeObjects(m_storeName);
    // Variables that were unset before start are unset again rather than left empty.
    for (const auto& [name, value] : m_savedEnvironment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

bool EmulatedPlayBoards::start(std::string& error, bool followWallClock)
{
    // Only the first start creates the root and sets the environment, so a later start after stop
    // reuses both.
    if (m_root.empty()) {
        m_root = makeTempDirectory();
        if (m_root.empty()) {
            error = "no temporary directory";
            return false;
        }
        std::filesystem::create_directories(dataDirectory());
        std::filesystem::create_directories(m_root + "/sink");
        writeConfigurations(dataDirectory());
        for (const char* name : {"QVUSB_RUNTIME_DIR", "QVUSB_DATA_DIR", "QVAPI_STORE_NAME"}) {
            const char* value = std::getenv(name);
            // Saved before anything is overwritten, so the destructor can restore the exact prior
            // state.
            m_savedEnvironment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("QVUSB_RUNTIME_DIR", runtimeDirectory().c_str(), 1);
        ::setenv("QVUSB_DATA_DIR", dataDirectory().c_str(), 1);
        // The library's store is the process's from its first use on; a test program that named
        // none gets one of its own rather than the station's.
        if (!std::getenv("QVAPI_STORE_NAME")) {
            // The process id keeps concurrent test programs from sharing a store.
            m_storeName = "ZEMPLAYTEST_" + std::to_string(::getpid());
            ::setenv("QVAPI_STORE_NAME", m_storeName.c_str(), 1);
        }
    }
    if (!m_directory.prepare({runtimeDirectory(), ""}, error))
        return false;
    std::vector<qvusb::EmulatedBoardChoice> choices;
    for (const std::uint16_t type : m_types) {
        // One choice per type in m_types, each given the sink directory and the current record
        // source and input bitrate.
        choices.emplace_back(type);
        choices.back().playSinkDirectory = m_root + "/sink";
        choices.back().recordSource = m_recordSource;
        choices.back().inputBitrate = m_inputBitrate;
    }
    // No drain wait at play stop: device time may stand still.
    m_boards = std::make_unique<qvusb::EmulatedBoards>(
        m_directory.path(), choices,
        qvusb::DriverConfig{std::chrono::milliseconds(5000), std::chrono::milliseconds(0), dataDirectory()});
    if (!m_boards->start(error, followWallClock))
        return false;
    m_server = std::make_unique<qvusb::ServerThread>(m_directory);
    // The boards are registered with the server before it starts, so no request arrives while
    // nothing is served.
    if (!m_server->initialise(error) || !qvusb::serveEmulatedBoards(m_server->server(), *m_boards, error))
        return false;
    m_server->start();
    return true;
}

void EmulatedPlayBoards::stop()
{
    // The server goes first, since it serves requests against the boards reset next.
    if (m_server)
        m_server->stop();
    m_server.reset();
    m_boards.reset();
}

qvusb::emu::EmulatedDevice& EmulatedPlayBoards::device(std::size_t index)
{
    // No bounds check, and it needs a successful start: index must be below the number of boards
    // made.
    return *m_boards->boards()[index].device;
}

const std::string& EmulatedPlayBoards::devicePath(std::size_t index)
{
    return m_boards->boards()[index].devicePath;
}

const std::string& EmulatedPlayBoards::sinkPath(std::size_t index)
{
    return m_boards->boards()[index].playSinkPath;
}

FastFpgaLoads::FastFpgaLoads()
{
    qvapi::FpgaTiming fast;
    fast.settle = std::chrono::milliseconds(0);
    fast.dvbModeExtra = std::chrono::milliseconds(0);
    fast.strobe = std::chrono::milliseconds(0);
    // Zero settle, DVB extra and strobe times make each FPGA load finish without waiting.
    qvapi::FpgaUpdate::setTiming(fast);
}

FastFpgaLoads::~FastFpgaLoads()
{
    // Restores the default-constructed timing, whatever timing was set before this object.
    qvapi::FpgaUpdate::setTiming(qvapi::FpgaTiming{});
}

CountedDeviceClock::CountedDeviceClock(qvusb::emu::EmulatedDevice& device)
    : m_device(device), m_thread([this] { run(); })
{
}

CountedDeviceClock::~CountedDeviceClock()
{
    // join waits at most about one 5 ms sleep.
    m_running = false;
    m_thread.join();
}

CountedDeviceClock::Reading CountedDeviceClock::reading() const
{
    const std::lock_guard lock(m_mutex);
    return m_reading;
}

void CountedDeviceClock::run()
{
    auto last = std::chrono::steady_clock::now();
    while (m_running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        // Advancing by the measured time, not by the nominal 5 ms, keeps device time in step with
        // the steady clock despite sleep overrun.
        m_device.advance(now - last);
        // Read before taking the lock, so reading() never waits on the device.
        const std::uint64_t drained = m_device.playBytesDrained();
        const std::lock_guard lock(m_mutex);
        m_reading.deviceTime += now - last;
        m_reading.bytesDrained = drained;
        last = now;
    }
}

// Both sides are upper-cased, so the path match ignores case.
ClaimedBoard::ClaimedBoard(const std::string& devicePath) : m_path(upper(devicePath))
{
    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);
    _SBoardOpenParams params{nullptr, -1};
    for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params)) {
        if (params.path == nullptr || upper(params.path) != m_path)
            continue;
        // If the slot cannot be marked used, nothing is claimed: m_slot stays -1 and m_board stays
        // null.
        if (!list.SetBoardUsed(&params, TRUE))
            return;
        m_slot = params.index;
        m_board = CQvBoardManager::Instance()->GetBoard(&params);
        return;
    }
}

ClaimedBoard::~ClaimedBoard()
{
    release();
}

// Resets both members, so a second call (such as the destructor after an explicit release) does
// nothing.
void ClaimedBoard::release()
{
    if (m_board)
        CQvBoardManager::Instance()->ReleaseBoard(m_board);
    m_board = nullptr;
    if (m_slot >= 0) {
        CQvDeviceList list;
        _SBoardOpenParams params{nullptr, m_slot};
        // The slot's path is the store's; look it up again for the release.
        for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params)) {
            if (params.index == m_slot) {
                // Clears the used mark on the slot claimed in the constructor, found by its index
                // rather than its path.
                list.SetBoardUsed(&params, FALSE);
                break;
            }
        }
    }
    m_slot = -1;
}

}  // namespace zem::engine::test
