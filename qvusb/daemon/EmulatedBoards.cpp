/*
 * Builds one emulated device and one driver per board choice, then runs them. Each board gets its
 * serial from its position in the choices, an EEPROM file named after that serial in the state
 * directory, and a device path made from its USB ids and bus position. start() checks every
 * board's play output and record source before anything starts, then starts the restart thread and
 * each openable board's driver. A board that re-enumerates queues its index, and the restart
 * thread restarts its driver and reports it through the published callback under the same mutex.
 * stop() ends that thread first, then stops all drivers, then frees drivers before devices.
 */
#include "EmulatedBoards.h"

#include "DaemonPaths.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvusb {

namespace {

// Serial numbers of emulated boards start here so they cannot be mistaken for a blank EEPROM.
constexpr std::uint64_t kFirstSerial = 0x0051'5600'0001ull;

} // namespace

// A plain linear search, so kTypeCodes needs no order.
bool EmulatedBoards::isTypeCode(unsigned value)
{
    return std::find(std::begin(kTypeCodes), std::end(kTypeCodes), value) != std::end(kTypeCodes);
}

std::string EmulatedBoards::devicePathFor(std::uint16_t vendorId, std::uint16_t productId, const std::string& location)
{
    char ids[32];
    // Four upper-case hex digits per id: vendor 0x1234 and product 0x00AB give
    // "VID_1234&PID_00AB", which always fits the 32 bytes since a 16-bit id never takes more than
    // four digits.
    std::snprintf(ids, sizeof(ids), "VID_%04X&PID_%04X", vendorId, productId);
    return std::string("\\\\?\\USB#") + ids + "#" + location + "#" + kQvDeviceInterfaceGuid;
}

namespace {

// Each type becomes a Firmware choice with the emulator's own bitrate, a generated record input
// and no play output.
std::vector<EmulatedBoardChoice> firmwareBoards(const std::vector<std::uint16_t>& types)
{
    std::vector<EmulatedBoardChoice> choices;
    for (const std::uint16_t type : types)
        choices.emplace_back(type);
    return choices;
}

} // namespace

EmulatedBoards::EmulatedBoards(const std::vector<std::uint16_t>& types, const std::string& stateDirectory,
                               DriverConfig config)
    : EmulatedBoards(stateDirectory, firmwareBoards(types), std::move(config))
{
}

EmulatedBoards::EmulatedBoards(const std::string& stateDirectory, const std::vector<EmulatedBoardChoice>& choices,
                               DriverConfig config)
{
    // The config is a copy, so filling in the data directory affects only these boards' drivers.
    if (config.dataDirectory.empty())
        config.dataDirectory = qvusbDaemonDataDirectory(true);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        emu::EmulatorConfig emulator;
        emulator.typeCode = choices[i].typeCode;
        // Only Loader boards get the loader release; Unopenable boards carry the firmware release
        // and differ only in not being openable.
        emulator.release = choices[i].kind == EmulatedBoardKind::Loader ? kReleaseLoader : kReleaseFirmware;
        emulator.openable = choices[i].kind != EmulatedBoardKind::Unopenable;
        // The third choice gets kFirstSerial + 2, so the same list in the same order finds the
        // same EEPROM files after a restart of the daemon.
        emulator.serialNumber = kFirstSerial + i;
        if (choices[i].inputBitrate != 0)
            emulator.inputBitrate = choices[i].inputBitrate;
        emulator.recordSourcePath = choices[i].recordSource;
        char name[64];
        std::snprintf(name, sizeof(name), "eeprom-%012llX.bin", static_cast<unsigned long long>(emulator.serialNumber));
        emulator.eepromPath = stateDirectory + "/" + name;
        std::string playSink;
        if (!choices[i].playSinkDirectory.empty()) {
            std::snprintf(name, sizeof(name), "play-%012llX.ts", static_cast<unsigned long long>(emulator.serialNumber));
            playSink = choices[i].playSinkDirectory + "/" + name;
            emulator.playOutputPath = playSink;
        }
        // Bus 1, one port per board: the position is the identity of the board on the bus.
        const std::string location = "1-" + std::to_string(i + 1);
        EmulatedBoard board;
        // The device comes first: the device path needs its vendor and product ids, and the driver
        // is built on it.
        board.device = std::make_unique<emu::EmulatedDevice>(std::move(emulator));
        board.devicePath = devicePathFor(board.device->vendorId(), board.device->productId(), location);
        board.driver = std::make_unique<DriverDevice>(*board.device, config);
        board.driver->setName(board.devicePath);
        board.playSinkPath = std::move(playSink);
        // Device and driver sit behind unique_ptrs, so moving the board into the vector leaves
        // their addresses unchanged.
        m_boards.push_back(std::move(board));
    }
}

EmulatedBoards::~EmulatedBoards()
{
    // stop() may already have run; its checks on the thread and on the pointers let it run a
    // second time.
    stop();
}

bool EmulatedBoards::start(std::string& error, bool followWallClock)
{
    // Every board is checked before any thread or driver starts, so a refusal leaves nothing
    // running.
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        EmulatedBoard& board = m_boards[i];
        if (const int sinkError = board.device->playOutputError()) {
            error = "cannot write the play output " + board.playSinkPath + ": " + std::strerror(sinkError);
            return false;
        }
        if (!board.device->recordSourceError().empty()) {
            error = board.device->recordSourceError();
            return false;
        }
    }
    if (!m_restarter.joinable())
        m_restarter = std::thread([this] { restartLoop(); });
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        EmulatedBoard& board = m_boards[i];
        // Device time follows the wall clock even on a board that cannot be opened.
        if (followWallClock)
            board.device->startWallClock();
        if (!board.openable())
            continue;
        // The device calls from its completion thread, which must not wait for a driver start
        // (that start sends the FPGA image, whose completions come from that very thread).
        board.device->setReenumerateHandler([this, i] {
            std::lock_guard lock(m_restartMutex);
            m_restartQueue.push_back(i);
            m_restartWake.notify_all();
        });
        std::lock_guard lock(m_restartMutex);
        // The start runs under the restart mutex, so publish() and the restart thread only see
        // startStatus once it is set.
        board.startStatus = board.driver->start();
    }
    return true;
}

void EmulatedBoards::restartLoop()
{
    std::unique_lock lock(m_restartMutex);
    for (;;) {
        // The mutex is released only while waiting, so each restart and its callback run with the
        // boards held still.
        m_restartWake.wait(lock, [this] { return m_quit || !m_restartQueue.empty(); });
        // Quit wins over queued restarts: indices still waiting at stop() are dropped.
        if (m_quit)
            return;
        // The index stays valid because m_boards is never resized after construction.
        EmulatedBoard& board = m_boards[m_restartQueue.front()];
        m_restartQueue.pop_front();
        // The board that left is gone for its clients; the one that came back starts afresh.
        board.driver->stop();
        board.startStatus = board.driver->start();
        // Before publish() and after unpublish() a restart only updates startStatus.
        if (m_restarted)
            m_restarted(board);
    }
}

void EmulatedBoards::publish(const std::function<void(EmulatedBoard&)>& publishNow,
                             std::function<void(EmulatedBoard&)> restarted)
{
    // Publishing under the lock keeps any restart from falling between the boards being published
    // and `restarted` being installed.
    std::lock_guard lock(m_restartMutex);
    for (EmulatedBoard& board : m_boards)
        publishNow(board);
    m_restarted = std::move(restarted);
}

void EmulatedBoards::unpublish()
{
    std::lock_guard lock(m_restartMutex);
    m_restarted = nullptr;
}

void EmulatedBoards::stop()
{
    {
        std::lock_guard lock(m_restartMutex);
        // Setting the flag under the lock means the waiting thread cannot miss the wake.
        m_quit = true;
        m_restarted = nullptr;
        m_restartWake.notify_all();
    }
    // The restart thread is joined before the drivers stop, so none of them is being restarted
    // meanwhile.
    if (m_restarter.joinable())
        m_restarter.join();
    for (EmulatedBoard& board : m_boards) {
        // All drivers stop before any is freed, and devices are freed last.
        if (board.driver)
            board.driver->stop();
    }
    for (EmulatedBoard& board : m_boards)
        board.driver.reset();
    for (EmulatedBoard& board : m_boards) {
        if (board.device)
            board.device->stopWallClock();
        board.device.reset();
    }
}

} // namespace qvusb
