/*
 * Runs one board from arrival to removal and serves its device-control requests. start reads the
 * device release: a loader board may get its controller firmware, and a firmware board may get its
 * default FPGA image, then play and record pipelines for the bulk pipes it has. Every request
 * enters through DispatchScope, which counts active dispatches under m_stateMutex, so stop can
 * wait for them to finish before it tears the pipelines down. m_pipelinesMutex guards the pipeline
 * pointers and the retired counters. Separate mutexes serialize play control, record control and
 * FPGA image downloads. Many requests map directly onto one vendor control transfer through
 * vendorOut or vendorIn.
 */
#include "DriverDevice.h"

#include "DataDirectory.h"
#include "FirmwareDownload.h"
#include "FpgaDownload.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace qvusb {

namespace {

// Writes the value little-endian, low byte first: 0x01020304 becomes 04 03 02 01.
void putLe32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An index past the end gives false, so a board with fewer pipes gets no pipeline instead of an
// out-of-range read.
bool isBulk(const std::vector<PipeInfo>& pipes, unsigned index, bool directionIn)
{
    return index < pipes.size() && pipes[index].type == PipeType::Bulk && pipes[index].directionIn == directionIn;
}

} // namespace

// Registers one dispatch through enterDispatch. The destructor calls leaveDispatch only when that
// registration succeeded, so a refused entry never lowers m_activeDispatches, and stop's wait for
// zero stays balanced.
class DriverDevice::DispatchScope {
public:
    explicit DispatchScope(DriverDevice& device) : m_device(device), m_status(device.enterDispatch()) {}
    ~DispatchScope()
    {
        if (ntSuccess(m_status))
            m_device.leaveDispatch();
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    NtStatus status() const { return m_status; }

private:
    DriverDevice& m_device;
    NtStatus m_status;
};

// m_vendor gets its maximum packet size later, in start, once the back end reports the one for
// endpoint 0.
DriverDevice::DriverDevice(UsbBackend& backend, DriverConfig config)
    : m_backend(backend), m_config(config), m_vendor(backend, config.controlTimeout)
{
}

DriverDevice::~DriverDevice()
{
    // Waits out running dispatches and tears the pipelines down before the members they use are
    // destroyed.
    stop();
}

NtStatus DriverDevice::start()
{
    {
        std::lock_guard lock(m_stateMutex);
        // A second start on a started device returns success and loads nothing.
        if (m_started)
            return STATUS_SUCCESS;
    }
    // The release chooses the path: loader, firmware, or neither. A loader board whose firmware is
    // not to be loaded keeps success and gets no pipelines.
    m_release = m_backend.deviceRelease();
    m_vendor.setMaxPacketSize(m_backend.ep0MaxPacketSize());
    NtStatus status = STATUS_SUCCESS;
    if (m_release == kReleaseLoader && loadsStartFile(StartFileKind::ControllerFirmware)) {
        // The board leaves the bus once its CPU runs the firmware; it gets no pipelines here.
        status = loadControllerFirmware();
    } else if (m_release == kReleaseFirmware) {
        if (loadsStartFile(StartFileKind::FpgaImage))
            status = loadDefaultFpgaImage();
        // The pipelines are set up whatever became of the image: the library may load another.
        const std::vector<PipeInfo> pipes = m_backend.pipes();
        // Only allocation failures from building the pipelines are caught here.
        try {
            if (isBulk(pipes, kPlayPipeIndex, false)) {
                // The pipeline is built outside the lock, and only its pointer is published under
                // m_pipelinesMutex, so counter and in-flight queries never block on construction.
                auto play = std::make_unique<PlayPipeline>(m_backend, kPlayPipeIndex,
                                                           pipes[kPlayPipeIndex].maxPacketSize, kQvRingSize);
                std::lock_guard lock(m_pipelinesMutex);
                m_play = std::move(play);
            }
            // The status of this request is ignored, so a board that refuses it still starts.
            if (m_play)
                vendorOut(kVendorPlayOff, 0, nullptr, 0);
            if (isBulk(pipes, kRecordPipeIndex, true)) {
                auto record = std::make_unique<RecordPipeline>(m_backend, kRecordPipeIndex, kQvRingSize);
                std::lock_guard lock(m_pipelinesMutex);
                m_record = std::move(record);
            }
            if (m_record)
                vendorOut(kVendorRecordOff, 0, nullptr, 0);
        } catch (const std::bad_alloc&) {
            // Releases any pipeline already published. m_started stays false, so the next start
            // tries again from the beginning.
            teardownPipelines();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // A device whose start failed is started (stop tears it down) but never ready.
    std::lock_guard lock(m_stateMutex);
    m_started = true;
    // For example, a missing FPGA image gives STATUS_OBJECT_NAME_NOT_FOUND: the device counts as
    // started, and open refuses it with STATUS_DEVICE_NOT_CONNECTED until stop.
    m_notReady = !ntSuccess(status);
    return status;
}

void DriverDevice::report(const std::string& text) const
{
    // Without a report sink the text is dropped; otherwise it goes out prefixed with the device
    // name.
    if (m_config.report)
        m_config.report(m_name + ": " + text);
}

bool DriverDevice::readStartFile(StartFileKind kind, std::size_t limit, std::vector<std::uint8_t>& content,
                                 NtStatus& status)
{
    const char* section = kind == StartFileKind::ControllerFirmware ? "DefaultHexFiles" : "DefaultFpgaFiles";
    // m_name is the device path. With no value name in it, the lookup finds nothing and the
    // message says "this board".
    const std::string valueName = DeviceFileTable::valueNameOfPath(m_name);
    const std::optional<std::string> file = m_config.startFiles->file(kind, valueName);
    if (!file) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        report(std::string("no [") + section + "] file for " + (valueName.empty() ? "this board" : valueName) +
               "; the board does not start");
        return false;
    }
    // DataDirectory reads only files inside the data directory, up to `limit` bytes. Its status is
    // passed back to the caller through `status`.
    status = DataDirectory(m_config.dataDirectory).read(*file, limit, content);
    if (!ntSuccess(status)) {
        // Maps the read status to a reason for the log; any status other than these two reads as
        // unreadable or too large.
        const char* why = status == STATUS_OBJECT_NAME_NOT_FOUND ? "not found"
                          : status == STATUS_ACCESS_DENIED       ? "outside the data directory or no regular file"
                                                                 : "unreadable or too large";
        report(std::string("[") + section + "] " + *file + ": " + why + " (data directory " +
               m_config.dataDirectory + "); the board does not start");
        return false;
    }
    return true;
}

bool DriverDevice::loadsStartFile(StartFileKind kind) const
{
    // With no table, no start file is loaded at all. When files are not optional, every board of
    // the matching release tries to load one and fails to start without an entry. When they are
    // optional, only boards that have an entry try.
    if (!m_config.startFiles)
        return false;
    return !m_config.startFilesOptional ||
           m_config.startFiles->file(kind, DeviceFileTable::valueNameOfPath(m_name)).has_value();
}

NtStatus DriverDevice::loadControllerFirmware()
{
    std::vector<std::uint8_t> text;
    NtStatus status = STATUS_SUCCESS;
    // On failure readStartFile has already reported, and `status` holds the reason.
    if (!readStartFile(StartFileKind::ControllerFirmware, kQvMaxFirmwareFileSize, text, status))
        return status;
    // The downloader's progress lines go to the daemon's log through report.
    FirmwareDownloader firmware(m_vendor, [this](const std::string& line) { report(line); });
    return firmware.download(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

NtStatus DriverDevice::loadDefaultFpgaImage()
{
    std::vector<std::uint8_t> image;
    NtStatus status = STATUS_SUCCESS;
    if (!readStartFile(StartFileKind::FpgaImage, kQvMaxFpgaImageSize, image, status))
        return status;
    {
        // Shares m_fpgaControl with IOCTL_QV_LOAD_FPGA_FILE, so the default image and a requested
        // image never download at the same time.
        std::lock_guard control(m_fpgaControl);
        status = FpgaDownloader(m_backend, m_vendor, m_config.imageTransferTimeout).download(image);
    }
    if (status == STATUS_UNSUCCESSFUL) {
        // The board is there and answers; the library sees the FPGA unconfigured and can load
        // another image, so the start goes on.
        report("the FPGA refused its default image in every attempt; it stays unconfigured");
        return STATUS_SUCCESS;
    }
    if (!ntSuccess(status)) {
        report("the default FPGA image could not be sent; the board does not start");
        return status;
    }
    // After a good download the board is reset, and the status of that reset becomes the start's
    // result.
    return vendorOut(kVendorResetDevice, 0, nullptr, 0);
}

void DriverDevice::stop()
{
    {
        // A unique_lock is needed because the condition wait below releases and retakes the lock.
        std::unique_lock lock(m_stateMutex);
        // Set first, even on a device that never started, so new opens and dispatches are refused
        // from now on. Any pending removal is forgotten.
        m_notReady = true;
        m_removePending = false;
        if (!m_started)
            return;
        // While the wait runs, enterDispatch refuses new dispatches with STATUS_DELETE_PENDING, so
        // the count can only fall to zero.
        m_stopping = true;
        m_idle.wait(lock, [this] { return m_activeDispatches == 0; });
    }
    // Runs outside m_stateMutex, because the aborts wait for USB completions.
    teardownPipelines();
    std::lock_guard lock(m_stateMutex);
    // m_notReady stays true; only a fresh start makes the device ready again.
    m_stopping = false;
    m_started = false;
}

void DriverDevice::teardownPipelines()
{
    // An abort waits for every completion, so the counts taken after it are final; they outlive
    // the pipelines, for whoever asks once the device has stopped.
    if (m_record)
        m_record->abortAndUninstall();
    if (m_play)
        m_play->abortAndUninstall();
    // The locals take ownership, so the pipelines are destroyed at the end of this function, after
    // m_pipelinesMutex is released.
    std::unique_ptr<RecordPipeline> record;
    std::unique_ptr<PlayPipeline> play;
    {
        std::lock_guard lock(m_pipelinesMutex);
        // The live counts are folded into m_retired in the same locked step that clears the
        // pointers, so no count is ever added twice or lost.
        m_retired = countersLocked();
        record = std::move(m_record);
        play = std::move(m_play);
    }
}

NtStatus DriverDevice::queryRemove()
{
    std::lock_guard lock(m_stateMutex);
    // Removal is refused while any handle is open.
    if (m_openCount > 0)
        return STATUS_UNSUCCESSFUL;
    m_removePending = true;
    m_notReady = true;
    return STATUS_SUCCESS;
}

void DriverDevice::cancelRemove()
{
    std::lock_guard lock(m_stateMutex);
    if (!m_removePending)
        return;
    m_removePending = false;
    // Readiness comes back as whether the device is started.
    m_notReady = !m_started;
}

NtStatus DriverDevice::open()
{
    std::lock_guard lock(m_stateMutex);
    // Stopping is checked too, because a start failure also leaves m_notReady set and either one
    // refuses the open.
    if (m_notReady || m_stopping)
        return STATUS_DEVICE_NOT_CONNECTED;
    ++m_openCount;
    return STATUS_SUCCESS;
}

void DriverDevice::close()
{
    std::lock_guard lock(m_stateMutex);
    // An extra close leaves the count at zero instead of wrapping around.
    if (m_openCount > 0)
        --m_openCount;
}

NtStatus DriverDevice::readWrite()
{
    std::lock_guard lock(m_stateMutex);
    // Stopping is checked first, so a device that is both stopping and not ready reports
    // STATUS_DELETE_PENDING.
    if (m_stopping)
        return STATUS_DELETE_PENDING;
    if (m_notReady)
        return STATUS_DEVICE_NOT_CONNECTED;
    return STATUS_SUCCESS;
}

bool DriverDevice::isReady() const
{
    std::lock_guard lock(m_stateMutex);
    return !m_notReady;
}

bool DriverDevice::isStopping() const
{
    std::lock_guard lock(m_stateMutex);
    return m_stopping;
}

unsigned DriverDevice::openCount() const
{
    std::lock_guard lock(m_stateMutex);
    return m_openCount;
}

std::uint64_t DriverDevice::playTransferErrors() const
{
    // Includes the counts of pipelines already torn down, through m_retired.
    return counters().playTransferErrors;
}

std::uint64_t DriverDevice::recordOverflowBytes() const
{
    return counters().recordOverflowBytes;
}

std::size_t DriverDevice::recordTransfersInFlight() const
{
    std::lock_guard lock(m_pipelinesMutex);
    // With no pipeline, for example after a stop, this reports 0.
    return m_record ? m_record->inFlight() : 0;
}

std::size_t DriverDevice::playTransfersInFlight() const
{
    std::lock_guard lock(m_pipelinesMutex);
    return m_play ? m_play->inFlight() : 0;
}

QvDriverCounters DriverDevice::counters() const
{
    std::lock_guard lock(m_pipelinesMutex);
    return countersLocked();
}

QvDriverCounters DriverDevice::countersLocked() const
{
    // Counts add onto the retired totals: retired overflow 100 plus 20 live gives 120. Transfer
    // limits are current levels, so they replace the retired value.
    QvDriverCounters counters = m_retired;
    if (m_record) {
        counters.recordOverflowBytes += m_record->overflowBytes();
        counters.recordTransferErrors += m_record->transferErrors();
        counters.recordSubmitRefusals += m_record->submitRefusals();
        counters.recordStalls += m_record->stalls();
        counters.recordTransferLimit = static_cast<std::uint32_t>(m_record->transferLimit());
    }
    if (m_play) {
        counters.playTransferErrors += m_play->transferErrors();
        counters.playSubmitRefusals += m_play->submitRefusals();
        counters.playTransferLimit = static_cast<std::uint32_t>(m_play->transferLimit());
    }
    return counters;
}

NtStatus DriverDevice::enterDispatch()
{
    std::lock_guard lock(m_stateMutex);
    // A stop marks the device not ready as well; callers must still learn that it is stopping.
    if (m_stopping)
        return STATUS_DELETE_PENDING;
    if (m_notReady)
        return STATUS_DEVICE_REMOVED;
    // Counted under the same mutex stop waits on, so stop cannot miss a dispatch that has just
    // entered.
    ++m_activeDispatches;
    return STATUS_SUCCESS;
}

void DriverDevice::leaveDispatch()
{
    std::lock_guard lock(m_stateMutex);
    // The last dispatch to leave wakes stop.
    if (--m_activeDispatches == 0)
        m_idle.notify_all();
}

NtStatus DriverDevice::deviceControl(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                                     std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned)
{
    // Cleared before any check, so every failure reports zero bytes.
    returned = 0;
    DispatchScope scope(*this);
    if (!ntSuccess(scope.status()))
        return scope.status();
    // A null buffer is accepted only with zero length.
    if ((in == nullptr && inLength > 0) || (out == nullptr && outLength > 0))
        return STATUS_INVALID_PARAMETER;
    // Allocation failures inside a request, such as vendorOut's copy, become STATUS_NO_MEMORY with
    // nothing returned.
    try {
        return dispatch(code, in, inLength, out, outLength, returned);
    } catch (const std::bad_alloc&) {
        returned = 0;
        return STATUS_NO_MEMORY;
    }
}

NtStatus DriverDevice::vendorOut(std::uint8_t request, std::uint16_t value, const std::uint8_t* data,
                                 std::size_t length)
{
    // The back end takes a mutable buffer for both directions; the caller's input stays untouched.
    std::vector<std::uint8_t> copy;
    // With null data the copy stays empty and zero bytes are sent, whatever `length` says.
    if (data != nullptr)
        copy.assign(data, data + length);
    return m_vendor.send(VendorDirection::Out, request, value, copy.data(), copy.size()).status;
}

NtStatus DriverDevice::vendorIn(std::uint8_t request, std::uint16_t value, std::uint8_t* data, std::size_t length,
                                std::uint32_t& returned)
{
    const VendorResult result = m_vendor.send(VendorDirection::In, request, value, data, length);
    // `returned` never exceeds the buffer length. On failure it is left as is, which deviceControl
    // has already set to zero.
    if (ntSuccess(result.status))
        returned = static_cast<std::uint32_t>(std::min(result.transferred, length));
    return result.status;
}

NtStatus DriverDevice::dispatch(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                                std::uint32_t outLength, std::uint32_t& returned)
{
    switch (code) {
    case IOCTL_QV_RESET_DEVICE:
        return vendorOut(kVendorResetDevice, 0, nullptr, 0);
    case IOCTL_QV_GET_BOARD_INFO:
        return boardInfo(out, outLength, returned);
    case IOCTL_QV_GET_FPGA_STATE:
    case IOCTL_QV_GET_FPGA_ACCESS_STATE:
    case IOCTL_QV_GET_USB_SPEED: {
        // Each of these answers with exactly one byte, so a larger buffer still receives one.
        if (outLength < 1)
            return STATUS_INVALID_PARAMETER;
        const std::uint8_t request = code == IOCTL_QV_GET_FPGA_STATE  ? kVendorGetFpgaState
                                     : code == IOCTL_QV_GET_USB_SPEED ? kVendorGetUsbSpeed
                                                                      : kVendorGetFpgaAccessState;
        return vendorIn(request, 0, out, 1, returned);
    }
    case IOCTL_QV_READ_REQUEST_24:
        return vendorIn(kVendorReadRequest24, 0, out, outLength, returned);
    case IOCTL_QV_SET_FPGA_ADDRESS:
        return setFpgaAddress(in, inLength);
    case IOCTL_QV_WRITE_FPGA_REGS:
        return vendorOut(kVendorWriteFpgaRegs, 0, in, inLength);
    case IOCTL_QV_READ_FPGA_REGS:
        return vendorIn(kVendorReadFpgaRegs, 0, out, outLength, returned);
    case IOCTL_QV_START_PLAY:
        return startPlay();
    case IOCTL_QV_STOP_PLAY:
        return stopPlay();
    case IOCTL_QV_WRITE_PLAY_DATA:
    case IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT:
    case IOCTL_QV_WRITE_PLAY_DATA_OUT_DIRECT: {
        // A board without the bulk OUT pipe has no play pipeline, and its writes fail.
        if (!m_play)
            return STATUS_UNSUCCESSFUL;
        // The buffered code carries the data in the input buffer; both direct variants carry it in
        // the output buffer.
        const bool buffered = code == IOCTL_QV_WRITE_PLAY_DATA;
        const std::uint8_t* data = buffered ? in : out;
        const std::uint32_t length = buffered ? inLength : outLength;
        return m_play->write(data, length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    case IOCTL_QV_START_RECORD:
        return startRecord();
    case IOCTL_QV_STOP_RECORD:
        return stopRecord();
    case IOCTL_QV_READ_RECORD_DATA:
    case IOCTL_QV_READ_RECORD_DATA_IN_DIRECT:
    case IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT: {
        if (!m_record)
            return STATUS_UNSUCCESSFUL;
        std::size_t count = 0;
        const NtStatus status = m_record->read(out, outLength, count);
        returned = static_cast<std::uint32_t>(count);
        return status;
    }
    case IOCTL_QV_LOAD_FPGA_FILE:
        return loadFpgaFile(in, inLength);
    case IOCTL_QV_WRITE_EEPROM:
        return vendorOut(kVendorWriteEeprom, 0, in, inLength);
    case IOCTL_QV_READ_EEPROM:
        return vendorIn(kVendorReadEeprom, 0, out, outLength, returned);
    case IOCTL_QV_GET_DEVICE_RELEASE:
        if (outLength < 2)
            return STATUS_INVALID_PARAMETER;
        // The release goes out little-endian: 0x0102 gives 02 01.
        out[0] = static_cast<std::uint8_t>(m_release);
        out[1] = static_cast<std::uint8_t>(m_release >> 8);
        returned = 2;
        return STATUS_SUCCESS;
    case IOCTL_QV_GET_FIFO_STATUS:
        return fifoStatus(out, outLength, returned);
    case IOCTL_QV_RESET_PLAY_FIFO:
        // Without a play pipeline there is nothing to clear, and the request still succeeds.
        if (m_play)
            m_play->resetRing();
        return STATUS_SUCCESS;
    case IOCTL_QV_GET_DRIVER_VERSION:
        if (outLength < sizeof(QvDriverVersion))
            return STATUS_INVALID_PARAMETER;
        std::memcpy(out, &kQvDriverVersion, sizeof(QvDriverVersion));
        returned = sizeof(QvDriverVersion);
        return STATUS_SUCCESS;
    case IOCTL_QV_GET_LOCATION:
        if (outLength < sizeof(QvDeviceLocation))
            return STATUS_INVALID_PARAMETER;
        // The location is all zero bytes.
        std::memset(out, 0, sizeof(QvDeviceLocation));
        returned = sizeof(QvDeviceLocation);
        return STATUS_SUCCESS;
    case IOCTL_QV_SET_EEPROM_ADDRESS:
        if (inLength < 4)
            return STATUS_INVALID_PARAMETER;
        // Four bytes are required, but only the first two form the 16-bit value, low byte first:
        // 10 02 00 00 gives 0x0210.
        return vendorOut(kVendorSetEepromAddress, static_cast<std::uint16_t>(in[0] | (in[1] << 8)), nullptr, 0);
    case IOCTL_QV_WRITE_REQUEST_34:
        return vendorOut(kVendorWriteRequest34, 0, in, inLength);
    case IOCTL_QV_WRITE_REQUEST_32:
        return vendorOut(kVendorWriteRequest32, 0, in, inLength);
    case IOCTL_QV_READ_REQUEST_33:
        return vendorIn(kVendorReadRequest33, 0, out, outLength, returned);
    case IOCTL_QV_READ_REQUEST_35:
        return vendorIn(kVendorReadRequest35, 0, out, outLength, returned);
    case IOCTL_QV_CHANNEL_WRITE:
        return vendorOut(kVendorChannelWrite, 0, in, inLength);
    case IOCTL_QV_CHANNEL_READ:
        return vendorIn(kVendorChannelRead, 0, out, outLength, returned);
    case IOCTL_QV_CHANNEL_OPEN:
        return vendorOut(kVendorChannelOpen, 0, nullptr, 0);
    case IOCTL_QV_CHANNEL_CLOSE:
        return vendorOut(kVendorChannelClose, 0, nullptr, 0);
    case IOCTL_QV_FPGA_CONTROL:
        return vendorOut(kVendorFpgaControl, 0, in, inLength);
    case IOCTL_QV_LOOP_TEST:
        return loopTest(in, inLength, out, outLength, returned);
    case IOCTL_QV_WRITE_REQUEST_36:
        return vendorOut(kVendorWriteRequest36, 0, in, inLength);
    case IOCTL_QV_GET_DRIVER_COUNTERS:
        return driverCounters(out, outLength, returned);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NtStatus DriverDevice::setFpgaAddress(const std::uint8_t* in, std::uint32_t inLength)
{
    if (inLength < 1)
        return STATUS_INVALID_PARAMETER;
    std::uint8_t answer = 0;
    // The address byte travels as the request's value, and the device answers with one byte.
    const VendorResult result = m_vendor.send(VendorDirection::In, kVendorSetFpgaAddress, in[0], &answer, 1);
    if (!ntSuccess(result.status))
        return result.status;
    // The device acknowledges the address with a nonzero byte; 0 (or no byte) means it refused.
    return result.transferred == 1 && answer != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NtStatus DriverDevice::boardInfo(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned)
{
    // The buffer must reach past the 4-byte ring-size field that is written after the device's
    // answer.
    constexpr std::uint32_t kMinimum = kQvBoardInfoRingSizeOffset + 4;
    if (outLength < kMinimum)
        return STATUS_INVALID_PARAMETER;
    const NtStatus status = vendorIn(kVendorGetBoardInfo, 0, out, outLength, returned);
    if (!ntSuccess(status))
        return status;
    // The ring size in the answer is always the driver's own. `returned` covers that field even
    // when the device sent fewer bytes.
    putLe32(out + kQvBoardInfoRingSizeOffset, kQvRingSize);
    returned = std::max(returned, kMinimum);
    return STATUS_SUCCESS;
}

NtStatus DriverDevice::fifoStatus(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned)
{
    if (outLength < sizeof(QvFifoStatus))
        return STATUS_INVALID_PARAMETER;
    // Each fill and count is read on its own, with no lock held across them, and is 0 when the
    // pipeline is absent.
    const auto recordFill = static_cast<std::uint32_t>(m_record ? m_record->ring().fill() : 0);
    const auto playFill = static_cast<std::uint32_t>(m_play ? m_play->ring().fill() : 0);
    const auto playInFlight = static_cast<std::uint32_t>(m_play ? m_play->inFlight() : 0);
    putLe32(out + offsetof(QvFifoStatus, recordRingSize), kQvRingSize);
    putLe32(out + offsetof(QvFifoStatus, recordRingFill), recordFill);
    putLe32(out + offsetof(QvFifoStatus, playRingSize), kQvRingSize);
    putLe32(out + offsetof(QvFifoStatus, playRingFill), playFill);
    // For example, 3 play transfers in flight report three whole transfer sizes.
    putLe32(out + offsetof(QvFifoStatus, playTransferCapacity), kQvBulkTransferSize * kQvMaxTransfersInFlight);
    putLe32(out + offsetof(QvFifoStatus, playBytesInFlight), playInFlight * kQvBulkTransferSize);
    returned = sizeof(QvFifoStatus);
    return STATUS_SUCCESS;
}

NtStatus DriverDevice::driverCounters(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned)
{
    if (outLength < sizeof(QvDriverCounters))
        return STATUS_INVALID_PARAMETER;
    // encodeDriverCounters writes the structure in its wire layout into `out`.
    encodeDriverCounters(counters(), out);
    returned = sizeof(QvDriverCounters);
    return STATUS_SUCCESS;
}

NtStatus DriverDevice::loadFpgaFile(const std::uint8_t* in, std::uint32_t inLength)
{
    // The name ends at its terminator, which must lie inside the input.
    const void* end = inLength > 0 ? std::memchr(in, 0, inLength) : nullptr;
    // A name without a terminator, or an empty name, is rejected.
    if (end == nullptr || end == in)
        return STATUS_INVALID_PARAMETER;
    const std::string name(reinterpret_cast<const char*>(in), static_cast<const std::uint8_t*>(end) - in);
    std::vector<std::uint8_t> image;
    // The name is resolved by DataDirectory, so a request can only load files inside the data
    // directory.
    const NtStatus status = DataDirectory(m_config.dataDirectory).read(name, kQvMaxFpgaImageSize, image);
    if (!ntSuccess(status))
        return status;
    // Taken only after the file is read, so the slow read does not hold up the default image
    // download.
    std::lock_guard control(m_fpgaControl);
    return FpgaDownloader(m_backend, m_vendor, m_config.imageTransferTimeout).download(image);
}

NtStatus DriverDevice::loopTest(const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                                std::uint32_t outLength, std::uint32_t& returned)
{
    // The output must hold everything echoed back.
    if (outLength < inLength)
        return STATUS_INVALID_PARAMETER;
    // Begins the test, writes the input at EEPROM address 0, and stops at the first failure. The
    // address is then set back to 0 and the same length is read back before the test ends.
    NtStatus status = vendorOut(kVendorLoopTestBegin, 0, nullptr, 0);
    if (ntSuccess(status))
        status = vendorOut(kVendorSetEepromAddress, 0, nullptr, 0);
    if (ntSuccess(status))
        status = vendorOut(kVendorWriteEeprom, 0, in, inLength);
    if (!ntSuccess(status))
        return status;
    // Prefilled with a fixed pattern, so bytes the device does not return never keep the caller's
    // old contents. Skipped for zero length, where `out` may be null.
    if (inLength > 0)
        std::memset(out, 0xCC, inLength);
    status = vendorOut(kVendorSetEepromAddress, 0, nullptr, 0);
    std::uint32_t readBack = 0;
    if (ntSuccess(status))
        status = vendorIn(kVendorReadEeprom, 0, out, inLength, readBack);
    if (ntSuccess(status))
        status = vendorOut(kVendorLoopTestEnd, 0, nullptr, 0);
    // `returned` is set only when every step succeeded, so a failed end of test reports no bytes.
    if (ntSuccess(status))
        returned = readBack;
    return status;
}

NtStatus DriverDevice::askDeviceToStart(std::uint8_t request)
{
    // Starts nonzero, so only an explicit zero byte counts as a refusal. One byte of 0 gives
    // STATUS_UNSUCCESSFUL, while zero bytes transferred count as a start.
    std::uint8_t answer = 0xFF;
    const VendorResult result = m_vendor.send(VendorDirection::In, request, 0, &answer, 1);
    if (ntSuccess(result.status))
        return result.transferred == 1 && answer == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    // A stall is the firmware's own answer: it took the request and does not report on it, and
    // the stream starts all the same.
    if (result.usbResult == UsbResult::Stall)
        return STATUS_SUCCESS;
    // A removed device is reported as removed right away, with no probe.
    if (result.status == STATUS_DEVICE_REMOVED)
        return STATUS_DEVICE_REMOVED;
    // The request went unanswered (time-out, bus error): whether the device started is unknown,
    // and a start reported as done would let writes fill the ring for nobody. A device in the
    // middle of leaving the bus fails this way before the stack knows it has gone, so one
    // harmless request tells a device that has gone from one that did not answer.
    std::uint8_t speed = 0;
    const VendorResult probe = m_vendor.send(VendorDirection::In, kVendorGetUsbSpeed, 0, &speed, 1);
    // The probe's own failure counts only when it shows the device has gone; otherwise the first
    // status is returned.
    return probe.status == STATUS_DEVICE_REMOVED ? STATUS_DEVICE_REMOVED : result.status;
}

NtStatus DriverDevice::startPlay()
{
    if (!m_play)
        return STATUS_UNSUCCESSFUL;
    // Serializes starting and stopping play, so a restart and a stop never interleave.
    std::lock_guard control(m_playControl);
    // A restart first sends what is queued, within playDrainLimit, then aborts and tells the board
    // play is off before the pipe is reset.
    if (m_play->isInstalled()) {
        m_play->drain(m_config.playDrainLimit);
        m_play->abortAndUninstall();
        vendorOut(kVendorPlayOff, 0, nullptr, 0);
    }
    m_backend.resetPipe(kPlayPipeIndex);
    m_play->install();
    const NtStatus started = askDeviceToStart(kVendorPlayOn);
    // A start the board did not confirm leaves no transfers installed.
    if (!ntSuccess(started))
        m_play->abortAndUninstall();
    return started;
}

NtStatus DriverDevice::stopPlay()
{
    if (!m_play)
        return STATUS_SUCCESS;
    std::lock_guard control(m_playControl);
    if (!m_play->isInstalled())
        return STATUS_SUCCESS;
    m_play->drain(m_config.playDrainLimit);
    m_play->abortAndUninstall();
    vendorOut(kVendorPlayOff, 0, nullptr, 0);
    return STATUS_SUCCESS;
}

NtStatus DriverDevice::startRecord()
{
    if (!m_record)
        return STATUS_UNSUCCESSFUL;
    std::lock_guard control(m_recordControl);
    if (m_record->isInstalled()) {
        // Record stops in the opposite order to play: the board is told first, then transfers are
        // aborted, and nothing is drained.
        vendorOut(kVendorRecordOff, 0, nullptr, 0);
        m_record->abortAndUninstall();
    }
    m_backend.resetPipe(kRecordPipeIndex);
    // A capture runs with as many transfers as the system takes, but not with none: the device
    // would be told to stream into nothing.
    if (m_record->install() == 0) {
        // The back end's last failure gives the reason. If it reads as success, the refusal is
        // reported as STATUS_INSUFFICIENT_RESOURCES instead.
        const NtStatus refused = statusFromUsbResult(m_record->lastFailure());
        m_record->abortAndUninstall();
        return ntSuccess(refused) ? STATUS_INSUFFICIENT_RESOURCES : refused;
    }
    const NtStatus started = askDeviceToStart(kVendorRecordOn);
    if (!ntSuccess(started))
        m_record->abortAndUninstall();
    return started;
}

NtStatus DriverDevice::stopRecord()
{
    if (!m_record)
        return STATUS_SUCCESS;
    std::lock_guard control(m_recordControl);
    if (!m_record->isInstalled())
        return STATUS_SUCCESS;
    // The board's answer is ignored, and the stop always succeeds.
    vendorOut(kVendorRecordOff, 0, nullptr, 0);
    m_record->abortAndUninstall();
    return STATUS_SUCCESS;
}

} // namespace qvusb
