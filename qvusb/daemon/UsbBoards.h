// The real boards of qvusbd: each arriving board is opened through libusb, gets its driver
// started and is served on its socket; one that cannot be opened is published as failed; a
// board that leaves has its driver stopped (every transfer completes) and its socket removed,
// which ends the connections of its clients.
//
// Arrivals and departures run on the monitor's delivery thread, so a slow start or stop holds
// neither the socket loop nor the USB event thread. Changes to the server are posted to the
// loop; the board objects travel with those tasks and are freed on the loop's thread once the
// socket is gone.
#pragma once

#include "DeviceServer.h"
#include "DriverDevice.h"
#include "LibusbBackend.h"
#include "LibusbMonitor.h"

#include <map>
#include <memory>
#include <string>

namespace qvusb {

class UsbBoards final : public LibusbMonitor::Listener {
public:
    UsbBoards(DeviceServer& server, DriverConfig config);
    ~UsbBoards() override;
    UsbBoards(const UsbBoards&) = delete;
    UsbBoards& operator=(const UsbBoards&) = delete;

    // Starts watching the bus; false when libusb cannot be used at all. No board present is fine.
    bool start(std::string& error);
    // Call once the server's loop has ended: stops watching and every driver, then frees the
    // boards through the server's remaining tasks.
    void stop();

    void deviceArrived(libusb_device* device) override;
    void deviceLeft(libusb_device* device) override;

private:
    struct Board;

    DeviceServer& m_server;
    const DriverConfig m_config;
    LibusbMonitor m_monitor;
    std::map<libusb_device*, std::shared_ptr<Board>> m_boards; // delivery thread only
    bool m_stopped = false;
};

} // namespace qvusb
