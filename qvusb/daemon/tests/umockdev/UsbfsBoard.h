// A board described to umockdev: its sysfs entry (attributes and binary descriptors) and a usbfs
// device node whose ioctls are answered by an emulated device, so that the driver's real libusb
// back end runs against it. Control URBs go to the device's vendor requests, bulk URBs to its
// pipes; completed URBs wait for the client to reap them, cancelled ones complete as libusb
// expects of the kernel.
//
// umockdev calls the ioctl handler on its own worker thread; the emulated device completes bulk
// transfers on its thread. Only works inside umockdev's preload (see preloadActive()).
#pragma once

#include "EmulatedDevice.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <umockdev.h>

namespace qvusb::test {

class UsbfsBoard final : public BulkCompletionSink {
public:
    // `device` must outlive the board; `devnum` is its address on bus 1, `port` its port there.
    UsbfsBoard(UMockdevTestbed* testbed, emu::EmulatedDevice& device, unsigned devnum, unsigned port);
    ~UsbfsBoard() override;
    UsbfsBoard(const UsbfsBoard&) = delete;
    UsbfsBoard& operator=(const UsbfsBoard&) = delete;

    // Adds the sysfs entry, which announces the board (an "add" event).
    bool plug(std::string& error);
    // The board leaves: the device fails everything from now on, and a "remove" event follows.
    void unplug();
    // The board leaves the bus and comes back at address `devnum` as the device now describes
    // itself, as a board does once its loader has started the firmware: "remove", then "add".
    // Not from umockdev's ioctl thread nor from the emulator's completion thread.
    bool reenumerate(unsigned devnum, std::string& error);

    static bool preloadActive();
    const std::string& sysfsPath() const { return m_sysfs; }
    // Transfers submitted through the node, per pipe.
    std::size_t bulkSubmitted(unsigned pipe) const;

    void onBulkComplete(BulkTransfer& transfer) override;

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;    // the client's struct usbdevfs_urb, resolved
        UMockdevIoctlData* buffer = nullptr; // its data, resolved
        BulkTransfer transfer;
    };

    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    gboolean handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    std::string descriptors() const;
    std::string deviceNode() const;

    UMockdevTestbed* const m_testbed;
    emu::EmulatedDevice& m_device;
    unsigned m_devnum;
    const unsigned m_port;
    UMockdevIoctlBase* m_handler = nullptr;
    std::string m_sysfs;

    mutable std::mutex m_mutex;
    std::map<gulong, std::unique_ptr<Urb>> m_inFlight; // by the client's URB address
    std::map<const BulkTransfer*, gulong> m_clientAddress;
    std::deque<std::unique_ptr<Urb>> m_done;
    std::map<unsigned, std::size_t> m_submitted;
};

} // namespace qvusb::test
