/*
 * Runs the libusb context on two threads. The event thread pumps libusb events for transfers and
 * hot-plug, and the delivery thread hands arrivals and departures to the listener. Devices pass
 * between them through a locked queue, and each queued entry holds its own libusb reference until
 * the listener has seen it. Without hot-plug, the delivery thread rescans the bus itself and
 * compares the result with the devices seen before. Shutdown takes two steps: stopEvents ends
 * delivery and drops queued references, then stop ends the event thread and releases the context.
 */
#include "LibusbMonitor.h"

#include <chrono>
#include <libusb.h>
#include <set>
#include <utility>
#include <vector>

namespace qvusb {

LibusbMonitor::~LibusbMonitor()
{
    stop();
}

bool LibusbMonitor::start(UsbDeviceMatch match, Listener& listener, std::string& error)
{
    const int result = libusb_init(&m_context);
    if (result < 0) {
        error = std::string("libusb: ") + libusb_error_name(result);
        // Left null so that stop, and through it the destructor, return at once after a failed
        // start.
        m_context = nullptr;
        return false;
    }
    m_match = std::move(match);
    m_listener = &listener;
    m_eventThread = std::thread([this] { eventLoop(); });
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        // With ENUMERATE the devices already present arrive from inside this call; they wait in
        // the queue for the delivery thread.
        const int registered = libusb_hotplug_register_callback(
            m_context,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, m_match.vendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            [](libusb_context* context, libusb_device* device, libusb_hotplug_event event, void* self) {
                return hotplugCallback(context, device, static_cast<int>(event), self);
            },
            this, &m_hotplugHandle);
        // A failed registration leaves m_hotplug false, so the delivery loop falls back to
        // scanning the bus every second.
        m_hotplug = registered == LIBUSB_SUCCESS;
    }
    // Started only once m_hotplug is settled, because the loop reads it without the lock to choose
    // between waiting and scanning.
    m_deliveryThread = std::thread([this] { deliveryLoop(); });
    return true;
}

bool LibusbMonitor::watched(libusb_device* device) const
{
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           m_match.matches(descriptor.idVendor, descriptor.idProduct);
}

int LibusbMonitor::hotplugCallback(libusb_context*, libusb_device* device, int event, void* self)
{
    // The system can only be asked for one product id or all of them; the vendor's others end here.
    auto* monitor = static_cast<LibusbMonitor*>(self);
    if (monitor->watched(device))
        monitor->queue(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, device);
    return 0; // stay registered
}

void LibusbMonitor::queue(bool arrived, libusb_device* device)
{
    {
        std::lock_guard lock(m_mutex);
        // Once delivery has quit, events are dropped before any reference is taken, so none
        // outlives the final clear in stopEvents.
        if (m_deliveryQuit)
            return;
        m_queue.push_back({arrived, libusb_ref_device(device)});
    }
    m_changed.notify_all();
}

void LibusbMonitor::eventLoop()
{
    while (!m_eventsQuit) {
        // The 200 ms limit makes the loop recheck m_eventsQuit at least five times a second, even
        // if the interrupt from stop is missed.
        timeval limit{0, 200000};
        libusb_handle_events_timeout_completed(m_context, &limit, nullptr);
    }
}

void LibusbMonitor::deliveryLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_hotplug) {
            lock.unlock();
            scanBus();
            lock.lock();
        }
        const auto wake = [this] { return m_deliveryQuit || !m_queue.empty(); };
        if (m_hotplug)
            m_changed.wait(lock, wake);
        else
            m_changed.wait_for(lock, std::chrono::seconds(1), wake);
        // The lock is released around each listener call so the event thread can keep queueing
        // while a board is being opened.
        while (!m_queue.empty() && !m_deliveryQuit) {
            const Event event = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            if (event.arrived)
                m_listener->deviceArrived(event.device);
            else
                m_listener->deviceLeft(event.device);
            // Drops the queue's reference; a listener that keeps the device has already taken its
            // own.
            libusb_unref_device(event.device);
            lock.lock();
        }
        if (m_deliveryQuit)
            return;
    }
}

void LibusbMonitor::scanBus()
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0)
        return;
    std::set<libusb_device*> present;
    for (ssize_t i = 0; i < count; ++i)
        if (watched(list[i]))
            present.insert(list[i]);
    for (auto known = m_scanned.begin(); known != m_scanned.end();) {
        // A device missing from this scan is reported as gone; queue takes its own reference
        // before m_scanned gives up the one it held.
        if (present.count(known->first) == 0) {
            queue(false, known->first);
            libusb_unref_device(known->first);
            known = m_scanned.erase(known);
        } else {
            ++known;
        }
    }
    for (libusb_device* device : present) {
        // Only devices new to m_scanned are reported and get a kept reference, since the list's
        // references go at the free below; a board present in two scans yields one arrival.
        if (m_scanned.emplace(device, true).second) {
            libusb_ref_device(device);
            queue(true, device);
        }
    }
    libusb_free_device_list(list, 1);
}

void LibusbMonitor::stopEvents()
{
    // Deregistering first stops further callbacks from queueing while the delivery thread winds
    // down.
    if (m_context && m_hotplug && m_hotplugHandle != 0) {
        libusb_hotplug_deregister_callback(m_context, m_hotplugHandle);
        m_hotplugHandle = 0;
    }
    {
        std::lock_guard lock(m_mutex);
        m_deliveryQuit = true;
    }
    m_changed.notify_all();
    if (m_deliveryThread.joinable())
        m_deliveryThread.join();
    // After the join no thread touches the queue or m_scanned, so their leftover references are
    // released here.
    std::lock_guard lock(m_mutex);
    for (const Event& event : m_queue)
        libusb_unref_device(event.device);
    m_queue.clear();
    for (const auto& [device, seen] : m_scanned)
        libusb_unref_device(device);
    m_scanned.clear();
}

void LibusbMonitor::stop()
{
    // Repeated calls return here, as does the destructor after an explicit stop.
    if (!m_context)
        return;
    stopEvents();
    // Runs only after delivery has ended, because a listener call still in progress may need the
    // event thread for its transfers.
    m_eventsQuit = true;
    libusb_interrupt_event_handler(m_context);
    if (m_eventThread.joinable())
        m_eventThread.join();
    libusb_exit(m_context);
    m_context = nullptr;
}

} // namespace qvusb
