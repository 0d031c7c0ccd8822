// One device as the driver sees it: readiness and open count, the dispatch of every control
// code, and the play and record pipelines of a device that runs its firmware.
#pragma once

#include "DeviceFileTable.h"
#include "PlayPipeline.h"
#include "RecordPipeline.h"
#include "UsbBackend.h"
#include "VendorRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

struct DriverConfig {
    // Limit per endpoint-0 transfer; a device that stops answering must not hold the caller.
    std::chrono::milliseconds controlTimeout{5000};
    // How long a play stop lets the device drain the ring before aborting (51 steps of 100 ms).
    std::chrono::milliseconds playDrainLimit{5100};
    // The only directory whose files a client may have loaded (FPGA images); empty refuses all.
    std::string dataDirectory;
    // Limit per bulk transfer of an FPGA image.
    std::chrono::milliseconds imageTransferTimeout{5000};
    // The files a board gets at start, looked up under the board kind of the device's name (see
    // setName). None: the start loads nothing, and a board comes up as it is.
    std::shared_ptr<const DeviceFileTable> startFiles;
    // A board kind the table names no file for comes up as it is instead of not starting: the
    // emulator's own table names only what emulated boards get unless told otherwise.
    bool startFilesOptional = false;
    // Hears, for the daemon's log, what the start did not do and why: a missing table entry, a
    // refused or unreadable file, skipped firmware records. Called on the starting thread.
    std::function<void(const std::string&)> report;
};

// Larger files are no controller firmware: the loader's RAM is 16 KiB, its HEX text not 100.
inline constexpr std::size_t kQvMaxFirmwareFileSize = 1u << 20;

// Larger files are no FPGA image; the limit keeps a client from making the daemon read anything
// of any size.
inline constexpr std::size_t kQvMaxFpgaImageSize = 64u << 20;

inline constexpr unsigned kPlayPipeIndex = 1;
inline constexpr unsigned kRecordPipeIndex = 2;

class DriverDevice {
public:
    explicit DriverDevice(UsbBackend& backend, DriverConfig config = {});
    ~DriverDevice();
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    // Device start. A device running its loader gets its controller firmware (and then leaves the
    // bus, to come back running it); a device running its firmware gets its default FPGA image
    // and a reset, then the pipelines its pipes allow. The files come from the start file table;
    // a board kind the table does not name, or a file that cannot be read or loaded, fails the
    // start and the device stays not ready. An FPGA that refuses its image is only reported: the
    // library can still reach the board and load another. Without a table nothing is loaded.
    // A stopped device may be started again, as when it came back with another release.
    NtStatus start();
    // Refuses new requests, waits for those in progress, then tears the pipelines down.
    void stop();

    // Removal is refused while a handle is open; a granted query makes the device not ready until
    // the removal happens or is cancelled.
    NtStatus queryRemove();
    void cancelRemove();

    NtStatus open();
    void close();
    NtStatus readWrite();

    // in/inLength: the input buffer; out/outLength: the output buffer, which for the direct
    // methods is the data buffer. returned receives the number of output bytes.
    NtStatus deviceControl(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                           std::uint32_t outLength, std::uint32_t& returned);

    bool isReady() const;
    bool isStopping() const;
    unsigned openCount() const;
    bool hasPlayPipeline() const { return m_play != nullptr; }
    bool hasRecordPipeline() const { return m_record != nullptr; }
    std::uint64_t playTransferErrors() const;
    std::uint64_t recordOverflowBytes() const;
    std::size_t recordTransfersInFlight() const;
    std::size_t playTransfersInFlight() const;
    // What IOCTL_QV_GET_DRIVER_COUNTERS reports, in host byte order: the counts since the device
    // started, also after it stopped; the limits of its pipelines (of the last ones once stopped,
    // zero without any). Any thread, also outside a request.
    QvDriverCounters counters() const;

    // The name the daemon knows the device by, for its messages; set before the device is served.
    void setName(std::string name) { m_name = std::move(name); }
    const std::string& name() const { return m_name; }

private:
    class DispatchScope;

    NtStatus enterDispatch();
    void leaveDispatch();
    NtStatus dispatch(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                      std::uint32_t outLength, std::uint32_t& returned);

    NtStatus vendorOut(std::uint8_t request, std::uint16_t value, const std::uint8_t* data, std::size_t length);
    NtStatus vendorIn(std::uint8_t request, std::uint16_t value, std::uint8_t* data, std::size_t length,
                      std::uint32_t& returned);

    NtStatus setFpgaAddress(const std::uint8_t* in, std::uint32_t inLength);
    NtStatus boardInfo(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned);
    NtStatus fifoStatus(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned);
    NtStatus driverCounters(std::uint8_t* out, std::uint32_t outLength, std::uint32_t& returned);
    QvDriverCounters countersLocked() const;
    NtStatus loadFpgaFile(const std::uint8_t* in, std::uint32_t inLength);
    // Whether the start loads a file of `kind` into this board.
    bool loadsStartFile(StartFileKind kind) const;
    NtStatus loadControllerFirmware();
    NtStatus loadDefaultFpgaImage();
    // The file named for this board kind, read from the data directory; false (status set and
    // reported) when there is none or it cannot be read.
    bool readStartFile(StartFileKind kind, std::size_t limit, std::vector<std::uint8_t>& content, NtStatus& status);
    void report(const std::string& text) const;
    NtStatus loopTest(const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out, std::uint32_t outLength,
                      std::uint32_t& returned);

    NtStatus startPlay();
    NtStatus stopPlay();
    NtStatus startRecord();
    NtStatus stopRecord();
    // STATUS_UNSUCCESSFUL when the device answered the "on" request with 0 (refused to start);
    // success when it answered otherwise or stalled the request; STATUS_DEVICE_REMOVED when it
    // has gone, also when the request failed some other way while it was leaving; otherwise the
    // status of the failed request.
    NtStatus askDeviceToStart(std::uint8_t request);
    void teardownPipelines();

    UsbBackend& m_backend;
    const DriverConfig m_config;
    VendorRequester m_vendor;
    std::uint16_t m_release = 0;
    std::string m_name;

    mutable std::mutex m_stateMutex;
    std::condition_variable m_idle;
    bool m_started = false;
    bool m_notReady = true;
    bool m_stopping = false;
    bool m_removePending = false;
    unsigned m_openCount = 0;
    unsigned m_activeDispatches = 0;

    // Start and stop of one pipeline must not interleave (several handles may send them).
    std::mutex m_playControl;
    std::mutex m_recordControl;
    // Two downloads at once would mix their images on pipe 0.
    std::mutex m_fpgaControl;
    // Requests use the pipelines without this lock: stop and start exclude them. It guards the
    // pipelines against readers from outside a request (the counters) while they come and go.
    mutable std::mutex m_pipelinesMutex;
    std::unique_ptr<PlayPipeline> m_play;
    std::unique_ptr<RecordPipeline> m_record;
    QvDriverCounters m_retired{}; // counts of pipelines torn down, and their last limits
};

} // namespace qvusb
