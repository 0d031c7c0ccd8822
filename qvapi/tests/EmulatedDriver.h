#pragma once

// The driver in-process: emulated boards served on their sockets in a private runtime directory,
// which QVUSB_RUNTIME_DIR points the library at. Device time moves only when a test moves it.
// The data directory (QVUSB_DATA_DIR) is private too, for configuration and flash image files.

#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "ServerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvapi::test {

inline std::string makeTempDirectory(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

class EmulatedDriver {
public:
    // Device type codes of the boards, in socket order ("1-1", "1-2", ...).
    explicit EmulatedDriver(std::vector<std::uint16_t> types,
                            qvusb::DriverConfig config = {std::chrono::milliseconds(5000), std::chrono::milliseconds(0)})
        : m_types(std::move(types)), m_config(config)
    {
    }

    ~EmulatedDriver() { stop(); }

    // Starts the boards and the server; false with a message when something did not come up.
    bool start(std::string& error, bool followWallClock = false)
    {
        if (m_root.empty()) {
            m_root = makeTempDirectory("qvapi-driver");
            if (m_root.empty()) {
                error = "no temporary directory";
                return false;
            }
            std::filesystem::create_directories(dataDirectory());
        }
        ::setenv("QVUSB_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        ::setenv("QVUSB_DATA_DIR", dataDirectory().c_str(), 1);
        if (!m_directory.prepare({m_root + "/run", ""}, error))
            return false;
        m_boards = std::make_unique<qvusb::EmulatedBoards>(m_types, m_directory.path(), m_config);
        if (!m_boards->start(error, followWallClock))
            return false;
        if (!m_server.initialise(error) || !qvusb::serveEmulatedBoards(m_server.server(), *m_boards, error))
            return false;
        m_server.start();
        return true;
    }

    // Stops server and boards; the directories stay until destruction, so EEPROM images survive
    // a restart with start().
    void stop()
    {
        m_server.stop();
        m_boards.reset();
    }

    void removeFiles()
    {
        stop();
        if (!m_root.empty())
            std::filesystem::remove_all(m_root);
        m_root.clear();
    }

    std::string dataDirectory() const { return m_root + "/data"; }
    std::string runtimeDirectory() const { return m_root + "/run"; }
    qvusb::EmulatedBoard& board(std::size_t index) { return m_boards->boards()[index]; }
    qvusb::emu::EmulatedDevice& device(std::size_t index) { return *board(index).device; }
    const std::string& devicePath(std::size_t index) { return board(index).devicePath; }
    std::size_t size() const { return m_boards ? m_boards->boards().size() : 0; }

private:
    std::vector<std::uint16_t> m_types;
    qvusb::DriverConfig m_config;
    std::string m_root;
    qvusb::RuntimeDirectory m_directory;
    std::unique_ptr<qvusb::EmulatedBoards> m_boards;
    qvusb::ServerThread m_server{m_directory};
};

} // namespace qvapi::test
