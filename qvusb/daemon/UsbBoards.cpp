/*
 * Tracks the real boards the libusb monitor reports, one Board per libusb_device, keyed by the
 * device pointer. deviceArrived takes a reference on the device, builds its socket path from
 * vendor, product, bus and port chain, opens it and starts its driver, then posts the server
 * change to the socket loop; deviceLeft and stop stop the driver before posting the removal. The
 * posted lambdas hold shared_ptr copies of the Board, so its driver and back end outlive the map
 * entry until the loop has run them. A Board tears down in dependency order: driver, then back
 * end, then the device reference.
 */
#include "UsbBoards.h"

#include "DriverCounters.h"
#include "Log.h"
#include "UsbFacts.h"

#include <cstdio>
#include <libusb.h>
#include <vector>

namespace qvusb {

struct UsbBoards::Board {
    ~Board()
    {
        driver.reset(); // before the back end it runs on
        backend.reset();
        // Balances the libusb_ref_device taken at arrival.
        if (device)
            libusb_unref_device(device);
    }
    libusb_device* device = nullptr;
    std::string path;
    std::unique_ptr<LibusbBackend> backend;
    std::unique_ptr<DriverDevice> driver;
};

namespace {

// Said once a board's driver has stopped, for the whole time the daemon served it.
void logLosses(const std::string& path, const DriverDevice& driver)
{
    const std::string losses = describeLosses(driver.counters());
    if (!losses.empty())
        logLine("streaming of " + path + " while it was served: " + losses);
}

} // namespace

UsbBoards::UsbBoards(DeviceServer& server, DriverConfig config) : m_server(server), m_config(std::move(config)) {}

UsbBoards::~UsbBoards()
{
    stop();
}

bool UsbBoards::start(std::string& error)
{
    const UsbDeviceMatch boards = qvFamilyBoards();
    std::string products;
    for (const std::uint16_t product : boards.productIds) {
        char id[8];
        // Four upper-case hex digits each, so products 0x1A2B and 0x00C1 are logged as "1A2B
        // 00C1".
        std::snprintf(id, sizeof(id), "%04X", product);
        products += (products.empty() ? "" : " ") + std::string(id);
    }
    char vendor[8];
    std::snprintf(vendor, sizeof(vendor), "%04X", boards.vendorId);
    if (!m_monitor.start(boards, *this, error))
        return false;
    logLine(std::string("watching for USB boards of vendor ") + vendor + ", products " + products);
    return true;
}

void UsbBoards::stop()
{
    // Guards the second call that the destructor makes after an explicit stop().
    if (m_stopped)
        return;
    m_stopped = true;
    // Events stop first, so no arrival or departure runs while the map is torn down.
    m_monitor.stopEvents();
    for (auto& [device, board] : m_boards) {
        if (board->driver) {
            board->driver->stop();
            logLosses(board->path, *board->driver);
        }
        // The task holds its own reference, so the board lives until the loop thread has removed
        // its socket.
        m_server.post([server = &m_server, board = board] {
            server->removeDevice(board->path);
            server->removeFailedDevice(board->path);
        });
    }
    // From here the posted tasks hold the only references to the boards.
    m_boards.clear();
    // The loop has ended: the tasks run here, and the last references to the boards go with
    // them while the USB event thread still completes what their stop cancelled.
    m_server.runPostedTasks();
    m_monitor.stop();
}

void UsbBoards::deviceArrived(libusb_device* device)
{
    // A repeated arrival of a device already tracked is ignored.
    if (m_boards.count(device) != 0)
        return;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return;
    std::uint8_t ports[8] = {};
    // A negative depth on failure becomes an empty port chain in the path.
    const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    auto board = std::make_shared<Board>();
    board->device = libusb_ref_device(device);
    board->path = usbDevicePath(descriptor.idVendor, descriptor.idProduct, libusb_get_bus_number(device),
                                std::vector<std::uint8_t>(ports, ports + std::max(depth, 0)));
    // Entered before opening, so a board that fails to open is still tracked and its departure
    // clears its failed entry.
    m_boards[device] = board;

    std::string reason;
    if (LibusbBackend::open(device, board->backend, reason) == LibusbBackend::OpenResult::Opened) {
        board->driver = std::make_unique<DriverDevice>(*board->backend, m_config);
        board->driver->setName(board->path);
        const NtStatus status = board->driver->start();
        if (ntSuccess(status)) {
            m_server.post([server = &m_server, board] {
                std::string error;
                if (!server->addDevice(board->path, *board->driver, error))
                    logLine(error);
            });
            return;
        }
        char text[64];
        std::snprintf(text, sizeof(text), "driver start failed with 0x%08X", status);
        reason = text;
        // Driver before back end, as in Board's destructor.
        board->driver.reset();
        board->backend.reset();
    }
    // A board whose release is not published as unusable is only logged; it stays in the map
    // without any socket.
    if (!publishesUnusableBoard(descriptor.bcdDevice)) {
        logLine("cannot use " + board->path + ", which does not run its firmware (release " +
                std::to_string(descriptor.bcdDevice) + "): " + reason);
        return;
    }
    // Only the path and reason travel with this task; the board itself stays owned by the map.
    m_server.post([server = &m_server, path = board->path, reason] {
        std::string error;
        if (!server->addFailedDevice(path, reason, error))
            logLine(error);
    });
}

void UsbBoards::deviceLeft(libusb_device* device)
{
    const auto found = m_boards.find(device);
    if (found == m_boards.end())
        return;
    // Copied before the erase, so the board survives until the posted removal has run.
    std::shared_ptr<Board> board = found->second;
    m_boards.erase(found);
    logLine("board left: " + board->path);
    // Requests in progress end first (the board is gone, so they fail fast), then every
    // transfer completes; clients still connected get failures until their socket goes.
    if (board->driver) {
        board->driver->stop();
        logLosses(board->path, *board->driver);
    }
    m_server.post([server = &m_server, board] {
        server->removeDevice(board->path);
        server->removeFailedDevice(board->path);
    });
}

} // namespace qvusb
