// The libusb context of the daemon: one event thread that completes every transfer of every
// board, and the arrival and departure of the devices it is asked to watch (see UsbDeviceMatch).
// Events are reported in order on the monitor's own delivery thread, never on the event thread:
// opening and starting a board sends synchronous transfers, which need the event thread free.
#pragma once

#include "UsbFacts.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct libusb_context;
struct libusb_device;

namespace qvusb {

class LibusbMonitor {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // The device stays valid for the call; take a reference to keep it longer.
        virtual void deviceArrived(libusb_device* device) = 0;
        virtual void deviceLeft(libusb_device* device) = 0;
    };

    LibusbMonitor() = default;
    ~LibusbMonitor();
    LibusbMonitor(const LibusbMonitor&) = delete;
    LibusbMonitor& operator=(const LibusbMonitor&) = delete;

    // Reports the devices that `match` takes, present now and coming and going later; other
    // devices, of the same vendor too, are never reported. Without hot-plug support from the
    // system the bus is scanned once a second instead.
    bool start(UsbDeviceMatch match, Listener& listener, std::string& error);
    // Ends the reports; the one being delivered finishes first. Transfers still complete.
    void stopEvents();
    // Ends the event thread too and releases libusb; every device handle must be closed before.
    void stop();

private:
    struct Event {
        bool arrived = false;
        libusb_device* device = nullptr; // referenced while queued
    };

    static int hotplugCallback(libusb_context* context, libusb_device* device, int event, void* self);
    bool watched(libusb_device* device) const;
    void queue(bool arrived, libusb_device* device);
    void eventLoop();
    void deliveryLoop();
    void scanBus();

    libusb_context* m_context = nullptr;
    UsbDeviceMatch m_match;
    Listener* m_listener = nullptr;
    bool m_hotplug = false;
    int m_hotplugHandle = 0;

    std::atomic<bool> m_eventsQuit{false};
    std::thread m_eventThread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_queue;
    bool m_deliveryQuit = false;
    std::thread m_deliveryThread;
    std::map<libusb_device*, bool> m_scanned; // without hot-plug: devices seen by the last scan
};

} // namespace qvusb
