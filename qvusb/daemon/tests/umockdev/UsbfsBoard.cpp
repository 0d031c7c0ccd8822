/*
 * Emulates a USB board for libusb under umockdev's preload. It adds the board to a umockdev test
 * bed as a sysfs record with binary descriptors, and answers usbfs ioctls on its device node by
 * driving an emu::EmulatedDevice. Control URBs run synchronously at submit and are queued as done.
 * Bulk URBs go to the device, keyed by their client-side address, until onBulkComplete moves them
 * to the done queue, which reaping empties in completion order. m_mutex guards the in-flight,
 * address, done and per-pipe counter containers shared by the ioctl handler and bulk completions.
 */
#include "UsbfsBoard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <unistd.h>

namespace qvusb::test {

namespace {

// Maps a UsbResult to the negative errno that a usbfs URB status carries; NoMemory, Error and any
// value outside the switch give -EPROTO.
int statusOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Success:
        return 0;
    case UsbResult::Cancelled:
        return -ENOENT;
    case UsbResult::Stall:
        return -EPIPE;
    case UsbResult::NoDevice:
        return -ENODEV;
    case UsbResult::Timeout:
        return -ETIMEDOUT;
    case UsbResult::Overflow:
        return -EOVERFLOW;
    case UsbResult::NoMemory:
    case UsbResult::Error:
        break;
    }
    return -EPROTO;
}

// Appends the low 16 bits of value, low byte first; for example, 0x0200 gives 0x00 then 0x02.
void putLe16(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

} // namespace

// The ioctl handler exists from construction, but plug() is what attaches it to a device node.
UsbfsBoard::UsbfsBoard(UMockdevTestbed* testbed, emu::EmulatedDevice& device, unsigned devnum, unsigned port)
    : m_testbed(testbed), m_device(device), m_devnum(devnum), m_port(port)
{
    m_handler = umockdev_ioctl_base_new();
    // this is passed as the signal's user data and onIoctl casts it back, so the destructor
    // disconnects the handler before anything else is torn down.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsBoard::onIoctl), this);
}

UsbfsBoard::~UsbfsBoard()
{
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
    // Completed URBs that were never reaped still hold both resolved data objects, and those are
    // released here.
    std::lock_guard lock(m_mutex);
    for (auto& urb : m_done) {
        g_object_unref(urb->buffer);
        g_object_unref(urb->urb);
    }
}

bool UsbfsBoard::preloadActive()
{
    // Without the preload in the environment no test bed is made at all (nothing to clean up).
    const char* preload = std::getenv("LD_PRELOAD");
    // strstr finds the library name anywhere in the list, so other preloaded libraries do not hide
    // it.
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
        return false;
    // Inside the preload a fresh test bed's sysfs is what the process sees as /sys.
    UMockdevTestbed* probe = umockdev_testbed_new();
    gchar* path = umockdev_testbed_add_device(probe, "usb", "qvusb-probe", nullptr, nullptr, nullptr);
    const bool seen = path != nullptr && ::access(path, F_OK) == 0;
    g_free(path);
    g_object_unref(probe);
    return seen;
}

std::string UsbfsBoard::descriptors() const
{
    const std::vector<PipeInfo> pipes = m_device.pipes();
    std::string out;
    // Device: USB 2.0, vendor class, endpoint 0 of 64 bytes, one configuration.
    out += std::string("\x12\x01", 2);
    putLe16(out, 0x0200);
    out += std::string("\xFF\xFF\xFF", 3);
    out.push_back(static_cast<char>(m_device.ep0MaxPacketSize()));
    putLe16(out, m_device.vendorId());
    putLe16(out, m_device.productId());
    putLe16(out, m_device.deviceRelease());
    out += std::string("\x00\x00\x00\x01", 4);
    // Configuration 1 with interface 0 and the pipes in the device's order.
    out += std::string("\x09\x02", 2);
    // The total length covers the 9-byte configuration block, the 9-byte interface block and 7
    // bytes per endpoint, as appended below; with two pipes it is 32.
    putLe16(out, 9 + 9 + 7 * static_cast<unsigned>(pipes.size()));
    out += std::string("\x01\x01\x00\x80\x32", 5);
    out += std::string("\x09\x04\x00\x00", 4);
    out.push_back(static_cast<char>(pipes.size()));
    out += std::string("\xFF\xFF\xFF\x00", 4);
    for (const PipeInfo& pipe : pipes) {
        out += std::string("\x07\x05", 2);
        // Each endpoint keeps the device's own address, which lets submit find the pipe by
        // comparing it with the URB's endpoint.
        out.push_back(static_cast<char>(pipe.endpointAddress));
        out.push_back(static_cast<char>(0x02)); // bulk
        putLe16(out, pipe.maxPacketSize);
        out.push_back(0);
    }
    return out;
}

std::string UsbfsBoard::deviceNode() const
{
    char devnode[64];
    // The bus is fixed at 001 and devnum is zero-padded to three digits; for example, 5 gives
    // /dev/bus/usb/001/005, matching the N: and DEVNUM fields that plug writes.
    std::snprintf(devnode, sizeof(devnode), "/dev/bus/usb/001/%03u", m_devnum);
    return devnode;
}

bool UsbfsBoard::plug(std::string& error)
{
    const std::string node = deviceNode();
    const char* devnode = node.c_str();
    GError* failure = nullptr;
    // The handler is attached to the node before the record that announces the node is added.
    if (!umockdev_testbed_attach_ioctl(m_testbed, devnode, m_handler, &failure)) {
        error = failure ? failure->message : "cannot attach the ioctl handler";
        g_clear_error(&failure);
        return false;
    }
    // As umockdev's record format has it: the node (N) makes the device file the handler
    // answers on, attributes (A) end in a newline as the kernel's do, and the binary
    // descriptors (H) are what libusb reads instead of asking the device. Adding it sends the
    // "add" event.
    char text[512];
    std::snprintf(text, sizeof(text),
                  "P: /devices/1-%u\n"
                  "N: bus/usb/001/%03u\n"
                  "E: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\n"
                  "E: BUSNUM=001\nE: DEVNUM=%03u\nE: DEVNAME=%s\n"
                  "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n"
                  "A: busnum=1\\n\nA: devnum=%u\\n\nA: speed=480\\n\n"
                  "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n",
                  m_port, m_devnum, m_devnum, devnode, m_device.vendorId(), m_device.productId(),
                  m_device.deviceRelease(), m_devnum);
    // The descriptors are appended outside the fixed buffer because their hex form grows with the
    // pipe count.
    std::string record = text;
    record += "H: descriptors=";
    for (const char c : descriptors()) {
        char digits[4];
        // Each byte becomes two lowercase hex digits; digits has room for both plus the
        // terminator.
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
        record += digits;
    }
    record += "\n";
    if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &failure)) {
        error = failure ? failure->message : "umockdev did not add the board";
        g_clear_error(&failure);
        return false;
    }
    // Stored for unplug and reenumerate, which address the device by this sysfs path built from
    // the port.
    m_sysfs = "/sys/devices/1-" + std::to_string(m_port);
    return true;
}

void UsbfsBoard::unplug()
{
    // The device is marked gone before the remove event, and the handler stays attached, so later
    // ioctls on the node fail with ENODEV.
    m_device.unplug();
    umockdev_testbed_uevent(m_testbed, m_sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_sysfs.c_str());
}

bool UsbfsBoard::reenumerate(unsigned devnum, std::string& error)
{
    // The old address answers nothing any more; the board is the same device behind a new node.
    GError* failure = nullptr;
    if (!umockdev_testbed_detach_ioctl(m_testbed, deviceNode().c_str(), &failure)) {
        error = failure ? failure->message : "cannot detach the ioctl handler";
        g_clear_error(&failure);
        return false;
    }
    umockdev_testbed_uevent(m_testbed, m_sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_sysfs.c_str());
    // devnum changes only after the old record is removed, and plug then attaches to the new node
    // and writes a fresh record under the same port, so m_sysfs keeps its value.
    m_devnum = devnum;
    return plug(error);
}

// Counts bulk URBs per pipe index as they are accepted into tracking. The counter is raised before
// submitBulk, so URBs the device then refuses are counted too.
std::size_t UsbfsBoard::bulkSubmitted(unsigned pipe) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_submitted.find(pipe);
    return found == m_submitted.end() ? 0 : found->second;
}

// Static trampoline for the GObject signal; every path through handle returns TRUE, so each ioctl
// on the node is answered here.
gboolean UsbfsBoard::onIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer self)
{
    return static_cast<UsbfsBoard*>(self)->handle(client);
}

gboolean UsbfsBoard::handle(UMockdevIoctlClient* client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // Resolves the caller's 32-bit word and writes the capability flags into it.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr);
        *reinterpret_cast<std::uint32_t*>(caps->data) =
            USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
        // These succeed without effect while the device is present, and fail with ENODEV once it
        // is unplugged.
        umockdev_ioctl_client_complete(client, m_device.unplugged() ? -1 : 0, m_device.unplugged() ? ENODEV : 0);
        return TRUE;
    case USBDEVFS_CLEAR_HALT:
        umockdev_ioctl_client_complete(client, m_device.unplugged() ? -1 : 0, m_device.unplugged() ? ENODEV : 0);
        return TRUE;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
    case USBDEVFS_SUBMITURB:
        submit(client);
        return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client);
        return TRUE;
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client, the same key that submit stored in
        // m_inFlight.
        const gulong address = *reinterpret_cast<gulong*>(argument->data);
        BulkTransfer* transfer = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_inFlight.find(address);
            if (found != m_inFlight.end())
                transfer = &found->second->transfer;
        }
        if (transfer == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        // cancelBulk is called after the lock is released; if cancelling completes the transfer at
        // once through onBulkComplete, that call can then take m_mutex.
        m_device.cancelBulk(*transfer);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
}

void UsbfsBoard::submit(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    auto urb = std::make_unique<Urb>();
    // Resolves the URB struct and, through its buffer pointer, buffer_length bytes of data; the
    // Urb keeps both objects until it is reaped or refused.
    urb->urb = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
    auto* kernelUrb = reinterpret_cast<usbdevfs_urb*>(urb->urb->data);
    urb->buffer = umockdev_ioctl_data_resolve(urb->urb, offsetof(usbdevfs_urb, buffer),
                                              static_cast<gsize>(kernelUrb->buffer_length), nullptr);
    // client_addr is the key for later discard and completion lookups.
    const gulong address = urb->urb->client_addr;
    if (m_device.unplugged()) {
        g_object_unref(urb->buffer);
        g_object_unref(urb->urb);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    auto* data = reinterpret_cast<std::uint8_t*>(urb->buffer->data);
    if (kernelUrb->type == USBDEVFS_URB_TYPE_CONTROL) {
        // Setup packet, then the data stage; the answer is there at once.
        const std::uint16_t value = static_cast<std::uint16_t>(data[2] | data[3] << 8);
        const std::uint16_t index = static_cast<std::uint16_t>(data[4] | data[5] << 8);
        const std::uint16_t length = static_cast<std::uint16_t>(data[6] | data[7] << 8);
        const ControlResult result =
            m_device.controlTransfer(data[0], data[1], value, index, data + 8, length, std::chrono::milliseconds(5000));
        kernelUrb->status = statusOf(result.result);
        kernelUrb->actual_length = static_cast<int>(result.transferred);
        // The ioctl succeeds at once and the URB goes straight to m_done, so the next reap returns
        // it.
        umockdev_ioctl_client_complete(client, 0, 0);
        std::lock_guard lock(m_mutex);
        m_done.push_back(std::move(urb));
        return;
    }
    const std::vector<PipeInfo> pipes = m_device.pipes();
    unsigned pipe = 0;
    // Finds the pipe whose endpoint address matches the URB's; if none matches, pipe ends at
    // pipes.size().
    while (pipe < pipes.size() && pipes[pipe].endpointAddress != kernelUrb->endpoint)
        ++pipe;
    if (kernelUrb->type != USBDEVFS_URB_TYPE_BULK || pipe == pipes.size()) {
        g_object_unref(urb->buffer);
        g_object_unref(urb->urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    urb->transfer.pipeIndex = pipe;
    urb->transfer.buffer = data;
    urb->transfer.length = static_cast<std::size_t>(kernelUrb->buffer_length);
    urb->transfer.sink = this;
    // The reference stays valid after the Urb moves into m_inFlight, because the Urb is
    // heap-allocated and only its unique_ptr moves.
    BulkTransfer& transfer = urb->transfer;
    {
        std::lock_guard lock(m_mutex);
        // Both maps are filled before submitBulk, so a completion that arrives through
        // onBulkComplete after the device takes the transfer finds its URB.
        m_clientAddress[&transfer] = address;
        m_inFlight[address] = std::move(urb);
        ++m_submitted[pipe];
    }
    const UsbResult submitted = m_device.submitBulk(transfer);
    if (submitted != UsbResult::Success) {
        std::unique_ptr<Urb> refused;
        {
            std::lock_guard lock(m_mutex);
            m_clientAddress.erase(&transfer);
            // Takes the Urb back out to drop its data references; the client gets the device's
            // error as a positive errno, so Stall becomes EPIPE.
            refused = std::move(m_inFlight[address]);
            m_inFlight.erase(address);
        }
        g_object_unref(refused->buffer);
        g_object_unref(refused->urb);
        umockdev_ioctl_client_complete(client, -1, -statusOf(submitted));
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Called when a bulk transfer ends. A transfer missing from m_clientAddress, such as one already
// refused, is ignored.
void UsbfsBoard::onBulkComplete(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    const auto address = m_clientAddress.find(&transfer);
    if (address == m_clientAddress.end())
        return;
    auto found = m_inFlight.find(address->second);
    m_clientAddress.erase(address);
    std::unique_ptr<Urb> urb = std::move(found->second);
    m_inFlight.erase(found);
    auto* kernelUrb = reinterpret_cast<usbdevfs_urb*>(urb->urb->data);
    // The status and length written into the resolved URB are what the client reads once it reaps
    // it.
    kernelUrb->status = statusOf(transfer.result);
    kernelUrb->actual_length = static_cast<int>(transfer.actualLength);
    m_done.push_back(std::move(urb));
}

void UsbfsBoard::reap(UMockdevIoctlClient* client)
{
    std::unique_ptr<Urb> urb;
    bool nothingLeft = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_done.empty()) {
            urb = std::move(m_done.front());
            m_done.pop_front();
        }
        // This is sampled under the same lock as m_done, so ENODEV is reported only when nothing
        // is queued and nothing is in flight.
        nothingLeft = m_inFlight.empty();
    }
    if (!urb) {
        // A node whose device has gone and has nothing left to give says so, as the kernel's does.
        umockdev_ioctl_client_complete(client, -1, m_device.unplugged() && nothingLeft ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* pointer =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(gpointer), nullptr);
    // The caller's pointer argument is set to the resolved URB of the oldest completed transfer.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(pointer);
    // The references are dropped only after the client has been answered, so the URB data are held
    // until then.
    g_object_unref(urb->buffer);
    g_object_unref(urb->urb);
}

} // namespace qvusb::test
