// Control codes, status values, vendor requests and record layouts shared by the qvusb driver,
// the qvapi library and the device emulator. Everything here is wire format: values and sizes
// must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvusb {

// USB identity of the family, written down only here: the driver, the emulator and the device
// library's model tables all take the ids from these names.
inline constexpr std::uint16_t kQvUsbVendorId = 0x1D50;
inline constexpr std::uint16_t kProductQvkausb = 0x8031;  // type 31
inline constexpr std::uint16_t kProductQvmausb = 0x8044;  // type 44, four standards
inline constexpr std::uint16_t kProductQvsausb = 0x8052;  // type 52
inline constexpr std::uint16_t kProductQvsbusb = 0x8061;  // type 61
inline constexpr std::uint16_t kProductQvnausb = 0x8063;  // type 63, four standards
inline constexpr std::uint16_t kProductQvkcusb = 0x8070;  // type 70

// Every product id of the family. The vendor id is shared with unrelated devices, which the
// driver must leave to whoever else serves them: only these are opened and claimed.
inline constexpr std::uint16_t kQvUsbProductIds[] = {kProductQvkausb, kProductQvmausb, kProductQvsausb,
                                                     kProductQvsbusb, kProductQvnausb, kProductQvkcusb};

constexpr bool isQvUsbDevice(std::uint16_t vendorId, std::uint16_t productId)
{
    if (vendorId != kQvUsbVendorId)
        return false;
    for (const std::uint16_t product : kQvUsbProductIds)
        if (product == productId)
            return true;
    return false;
}

// The USB product id of a device type code; 0 for a code that is no USB model.
constexpr std::uint16_t qvUsbProductIdForType(int typeCode)
{
    switch (typeCode) {
    case 31:
        return kProductQvkausb;
    case 44:
        return kProductQvmausb;
    case 52:
        return kProductQvsausb;
    case 61:
        return kProductQvsbusb;
    case 63:
        return kProductQvnausb;
    case 70:
        return kProductQvkcusb;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Control codes: (device type << 16) | (access << 14) | (function << 2) | method.

inline constexpr std::uint32_t kQvDeviceType = 0x22; // "unknown device"
inline constexpr std::uint32_t kQvAnyAccess = 0;

enum QvTransferMethod : std::uint32_t {
    kMethodBuffered = 0,
    kMethodInDirect = 1,  // second buffer is the data source
    kMethodOutDirect = 2, // second buffer is the data sink
};

constexpr std::uint32_t qvCtlCode(std::uint32_t function, std::uint32_t method)
{
    return (kQvDeviceType << 16) | (kQvAnyAccess << 14) | ((function & 0xFFFu) << 2) | (method & 3u);
}
constexpr std::uint32_t qvCtlDeviceType(std::uint32_t code)
{
    return code >> 16;
}
constexpr std::uint32_t qvCtlFunction(std::uint32_t code)
{
    return (code >> 2) & 0xFFFu;
}
constexpr std::uint32_t qvCtlMethod(std::uint32_t code)
{
    return code & 3u;
}

inline constexpr std::uint32_t IOCTL_QV_RESET_DEVICE = qvCtlCode(0x900, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_BOARD_INFO = qvCtlCode(0x901, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_FPGA_STATE = qvCtlCode(0x902, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_REQUEST_24 = qvCtlCode(0x903, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_FPGA_ACCESS_STATE = qvCtlCode(0x904, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_SET_FPGA_ADDRESS = qvCtlCode(0x905, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_FPGA_REGS = qvCtlCode(0x906, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_FPGA_REGS = qvCtlCode(0x907, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_START_PLAY = qvCtlCode(0x908, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_STOP_PLAY = qvCtlCode(0x909, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_PLAY_DATA = qvCtlCode(0x90A, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT = qvCtlCode(0x90A, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_QV_WRITE_PLAY_DATA_OUT_DIRECT = qvCtlCode(0x90A, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_QV_START_RECORD = qvCtlCode(0x90B, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_STOP_RECORD = qvCtlCode(0x90C, kMethodBuffered);
// Returns what the record ring holds, possibly nothing, without waiting; fails instead (with the
// status of the last transfer failure) once the capture has halted, with no transfer in flight
// and none that the system takes, and its ring is empty.
inline constexpr std::uint32_t IOCTL_QV_READ_RECORD_DATA = qvCtlCode(0x90D, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_RECORD_DATA_IN_DIRECT = qvCtlCode(0x90D, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT = qvCtlCode(0x90D, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_QV_LOAD_FPGA_FILE = qvCtlCode(0x90E, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_EEPROM = qvCtlCode(0x90F, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_EEPROM = qvCtlCode(0x910, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_USB_SPEED = qvCtlCode(0x911, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_DEVICE_RELEASE = qvCtlCode(0x912, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_FIFO_STATUS = qvCtlCode(0x913, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_RESET_PLAY_FIFO = qvCtlCode(0x914, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_DRIVER_VERSION = qvCtlCode(0x915, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_GET_LOCATION = qvCtlCode(0x916, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_SET_EEPROM_ADDRESS = qvCtlCode(0x917, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_REQUEST_34 = qvCtlCode(0x918, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_REQUEST_32 = qvCtlCode(0x919, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_REQUEST_33 = qvCtlCode(0x91A, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_READ_REQUEST_35 = qvCtlCode(0x91B, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_CHANNEL_WRITE = qvCtlCode(0x91C, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_CHANNEL_READ = qvCtlCode(0x91D, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_CHANNEL_OPEN = qvCtlCode(0x91E, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_CHANNEL_CLOSE = qvCtlCode(0x91F, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_FPGA_CONTROL = qvCtlCode(0x920, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_LOOP_TEST = qvCtlCode(0x9C8, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_QV_WRITE_REQUEST_36 = qvCtlCode(0x9C9, kMethodBuffered);

static_assert(IOCTL_QV_RESET_DEVICE == 0x00222400u);
static_assert(IOCTL_QV_GET_BOARD_INFO == 0x00222404u);
static_assert(IOCTL_QV_READ_REQUEST_24 == 0x0022240Cu);
static_assert(IOCTL_QV_SET_FPGA_ADDRESS == 0x00222414u);
static_assert(IOCTL_QV_WRITE_PLAY_DATA == 0x00222428u);
static_assert(IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT == 0x00222429u);
static_assert(IOCTL_QV_WRITE_PLAY_DATA_OUT_DIRECT == 0x0022242Au);
static_assert(IOCTL_QV_READ_RECORD_DATA == 0x00222434u);
static_assert(IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT == 0x00222436u);
static_assert(IOCTL_QV_LOAD_FPGA_FILE == 0x00222438u);
static_assert(IOCTL_QV_GET_FIFO_STATUS == 0x0022244Cu);
static_assert(IOCTL_QV_GET_LOCATION == 0x00222458u);
static_assert(IOCTL_QV_SET_EEPROM_ADDRESS == 0x0022245Cu);
static_assert(IOCTL_QV_FPGA_CONTROL == 0x00222480u);
static_assert(IOCTL_QV_LOOP_TEST == 0x00222720u);
static_assert(IOCTL_QV_WRITE_REQUEST_36 == 0x00222724u);
static_assert(qvCtlFunction(IOCTL_QV_LOOP_TEST) == 0x9C8 && qvCtlMethod(IOCTL_QV_WRITE_PLAY_DATA_OUT_DIRECT) == 2);

// This driver's own codes start at function 0xA00, clear of the family's 0x900..0x920 and
// 0x9C8..0x9C9. They are answered by the driver from its own state and never reach the device.
inline constexpr std::uint32_t kQvOwnFunctionBase = 0xA00;

// Output: QvDriverCounters (below), at least sizeof(QvDriverCounters) bytes of output buffer;
// no input. Lets the library see what the streaming paths lost or could not queue.
inline constexpr std::uint32_t IOCTL_QV_GET_DRIVER_COUNTERS = qvCtlCode(kQvOwnFunctionBase, kMethodBuffered);
static_assert(IOCTL_QV_GET_DRIVER_COUNTERS == 0x00222800u);

// ---------------------------------------------------------------------------------------------
// Completion status of a control code, with the NT status values the library expects.

using NtStatus = std::uint32_t;

inline constexpr NtStatus STATUS_SUCCESS = 0x00000000u;
inline constexpr NtStatus STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr NtStatus STATUS_NOT_IMPLEMENTED = 0xC0000002u;
inline constexpr NtStatus STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr NtStatus STATUS_INVALID_DEVICE_REQUEST = 0xC0000010u;
inline constexpr NtStatus STATUS_NO_MEMORY = 0xC0000017u;
inline constexpr NtStatus STATUS_DELETE_PENDING = 0xC0000056u;
inline constexpr NtStatus STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
inline constexpr NtStatus STATUS_DEVICE_NOT_CONNECTED = 0xC000009Du;
inline constexpr NtStatus STATUS_IO_TIMEOUT = 0xC00000B5u;
inline constexpr NtStatus STATUS_DEVICE_REMOVED = 0xC00002B6u;
// A firmware file that is no well-formed Intel HEX: nothing of it was sent.
inline constexpr NtStatus STATUS_INVALID_IMAGE_FORMAT = 0xC000007Bu;

// Severity "error" or "warning" sets the top bit; success and informational codes do not.
constexpr bool ntSuccess(NtStatus status)
{
    return (status & 0x80000000u) == 0;
}

// ---------------------------------------------------------------------------------------------
// USB vendor requests (bRequest) on endpoint 0.

enum QvVendorRequest : std::uint8_t {
    kVendorResetDevice = 0x20,
    kVendorGetBoardInfo = 0x21,
    kVendorGetFpgaState = 0x22,
    kVendorGetFpgaAccessState = 0x23,
    kVendorReadRequest24 = 0x24,
    kVendorSetFpgaAddress = 0x25,
    kVendorWriteFpgaRegs = 0x26,
    kVendorReadFpgaRegs = 0x27,
    kVendorFpgaConfigStart = 0x28,
    kVendorFpgaConfigStatus = 0x29,
    kVendorPlayOn = 0x2A,
    kVendorPlayOff = 0x2B,
    kVendorRecordOn = 0x2C,
    kVendorRecordOff = 0x2D,
    kVendorWriteEeprom = 0x2E,
    kVendorReadEeprom = 0x2F,
    kVendorGetUsbSpeed = 0x30,
    kVendorSetEepromAddress = 0x31,
    kVendorWriteRequest32 = 0x32,
    kVendorReadRequest33 = 0x33,
    kVendorWriteRequest34 = 0x34,
    kVendorReadRequest35 = 0x35,
    kVendorWriteRequest36 = 0x36,
    kVendorLoopTestBegin = 0x37,
    kVendorLoopTestEnd = 0x38,
    kVendorChannelWrite = 0x39,
    kVendorChannelRead = 0x3A,
    kVendorChannelOpen = 0x3B,
    kVendorChannelClose = 0x3C,
    kVendorFpgaControl = 0x3D,
};

// ---------------------------------------------------------------------------------------------
// FPGA register addresses of the two small masters behind the register file: the mailbox to the
// modulator core's own register space, and the I2C master. Each transfer starts when the last byte
// of its command word is written.

// Mailbox: a write command is 8 bytes at kMailboxCommand (data word, core address, code 2); a read
// command is 4 bytes at kMailboxAddress (core address, code 1). kMailboxStatus holds the busy bit
// (byte 3, bit 0) and, in its next 4 bytes, the data word of the last read.
inline constexpr std::uint8_t kMailboxCommand = 160;
inline constexpr std::uint8_t kMailboxAddress = 164;
inline constexpr std::uint8_t kMailboxStatus = 168;
inline constexpr std::uint8_t kMailboxReadData = 172;
inline constexpr std::uint16_t kMailboxRead = 1;
inline constexpr std::uint16_t kMailboxWrite = 2;
inline constexpr std::uint8_t kMailboxBusy = 0x01;

// I2C master: a long write is 16 data bytes at kI2cLongWrite followed by the 4-byte header, a short
// write 4 data bytes at kI2cShortWrite followed by the header, a read the header alone at
// kI2cHeader. kI2cStatus: byte 3 bit 0 busy, any other nonzero value of byte 3 an error (no
// acknowledge); its next 4 bytes and the 12 bytes at kI2cReadData hold what a read returned.
inline constexpr std::uint8_t kI2cLongWrite = 132;
inline constexpr std::uint8_t kI2cShortWrite = 144;
inline constexpr std::uint8_t kI2cHeader = 148;
inline constexpr std::uint8_t kI2cStatus = 152;
inline constexpr std::uint8_t kI2cReadData = 192;
inline constexpr std::uint8_t kI2cBusy = 0x01;
inline constexpr std::size_t kI2cLongChunk = 16;
inline constexpr std::size_t kI2cShortChunk = 4;

// bmRequestType of a vendor request addressed to the device.
inline constexpr std::uint8_t kVendorRequestOut = 0x40;
inline constexpr std::uint8_t kVendorRequestIn = 0xC0;

// ---------------------------------------------------------------------------------------------
// Streaming dimensions.

inline constexpr std::uint32_t kQvRingSize = 0x00A00000u; // 10 MiB per direction
inline constexpr std::uint32_t kQvBulkTransferSize = 65536u;
inline constexpr std::uint32_t kQvMaxTransfersInFlight = 100u;
static_assert(kQvRingSize % kQvBulkTransferSize == 0, "overflow drops whole transfers");

// Board information reply: bytes 8..11 carry the ring size.
inline constexpr std::uint32_t kQvBoardInfoSize = 13u;
inline constexpr std::uint32_t kQvBoardInfoRingSizeOffset = 8u;

// FPGA state bits (IOCTL_QV_GET_FPGA_STATE, IOCTL_QV_GET_FPGA_ACCESS_STATE).
inline constexpr std::uint8_t kFpgaStateConfigured = 0x04;
inline constexpr std::uint8_t kFpgaAccessReadFailed = 0x04;
inline constexpr std::uint8_t kFpgaAccessWriteFailed = 0x08;

// Device release (bcdDevice) of the two personalities.
inline constexpr std::uint16_t kReleaseLoader = 1;
inline constexpr std::uint16_t kReleaseFirmware = 2;

#pragma pack(push, 1)

// Output of IOCTL_QV_GET_FIFO_STATUS; all values little-endian.
struct QvFifoStatus {
    std::uint32_t recordRingSize;
    std::uint32_t recordRingFill;
    std::uint32_t playRingSize;
    std::uint32_t playRingFill;
    std::uint32_t playTransferCapacity; // transfer size times the in-flight limit
    std::uint32_t playBytesInFlight;    // transfers in flight times the transfer size
};

// Output of IOCTL_QV_GET_DRIVER_VERSION.
struct QvDriverVersion {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint8_t reserved[2];
};

// Output of IOCTL_QV_GET_LOCATION (always zero on USB devices).
struct QvDeviceLocation {
    std::uint8_t bytes[4];
};

// Output of IOCTL_QV_GET_DRIVER_COUNTERS; all values little-endian. The counts run from the
// driver's start of the device (its arrival) and never go back; the limits are those of now.
struct QvDriverCounters {
    std::uint64_t recordOverflowBytes;  // record bytes dropped because the reader fell behind
    std::uint64_t recordTransferErrors; // record transfers the device failed; they are dropped
    std::uint64_t recordSubmitRefusals; // record transfers the system refused to queue (queued again later)
    std::uint64_t playTransferErrors;   // play transfers the device failed; their bytes are lost
    std::uint64_t playSubmitRefusals;   // play transfers the system refused to queue (their bytes are kept)
    std::uint32_t recordStalls;         // captures that came to a halt: nothing in flight, nothing queueable
    std::uint32_t recordTransferLimit;  // bulk-in transfers the record path keeps queued at most
    std::uint32_t playTransferLimit;    // bulk-out transfers the play path keeps in flight at most
    std::uint32_t reserved;             // zero
};

#pragma pack(pop)

static_assert(sizeof(QvFifoStatus) == 24);
static_assert(offsetof(QvFifoStatus, recordRingFill) == 4);
static_assert(offsetof(QvFifoStatus, playRingSize) == 8);
static_assert(offsetof(QvFifoStatus, playRingFill) == 12);
static_assert(offsetof(QvFifoStatus, playTransferCapacity) == 16);
static_assert(offsetof(QvFifoStatus, playBytesInFlight) == 20);
static_assert(sizeof(QvDriverVersion) == 4);
static_assert(sizeof(QvDeviceLocation) == 4);
static_assert(sizeof(QvDriverCounters) == 56);
static_assert(offsetof(QvDriverCounters, recordTransferErrors) == 8);
static_assert(offsetof(QvDriverCounters, recordSubmitRefusals) == 16);
static_assert(offsetof(QvDriverCounters, playTransferErrors) == 24);
static_assert(offsetof(QvDriverCounters, playSubmitRefusals) == 32);
static_assert(offsetof(QvDriverCounters, recordStalls) == 40);
static_assert(offsetof(QvDriverCounters, recordTransferLimit) == 44);
static_assert(offsetof(QvDriverCounters, playTransferLimit) == 48);
static_assert(offsetof(QvDriverCounters, reserved) == 52);

inline constexpr QvDriverVersion kQvDriverVersion{4, 5, {0, 0}};

// The wire form of QvDriverCounters (little-endian whatever the host), written by the driver and
// read by the library; `out` and `in` hold sizeof(QvDriverCounters) bytes.
inline void encodeDriverCounters(const QvDriverCounters& counters, std::uint8_t* out)
{
    const auto put = [out](std::size_t offset, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(offsetof(QvDriverCounters, recordOverflowBytes), counters.recordOverflowBytes, 8);
    put(offsetof(QvDriverCounters, recordTransferErrors), counters.recordTransferErrors, 8);
    put(offsetof(QvDriverCounters, recordSubmitRefusals), counters.recordSubmitRefusals, 8);
    put(offsetof(QvDriverCounters, playTransferErrors), counters.playTransferErrors, 8);
    put(offsetof(QvDriverCounters, playSubmitRefusals), counters.playSubmitRefusals, 8);
    put(offsetof(QvDriverCounters, recordStalls), counters.recordStalls, 4);
    put(offsetof(QvDriverCounters, recordTransferLimit), counters.recordTransferLimit, 4);
    put(offsetof(QvDriverCounters, playTransferLimit), counters.playTransferLimit, 4);
    put(offsetof(QvDriverCounters, reserved), 0, 4);
}

inline QvDriverCounters decodeDriverCounters(const std::uint8_t* in)
{
    const auto get = [in](std::size_t offset, int bytes) {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | in[offset + i];
        return value;
    };
    QvDriverCounters counters{};
    counters.recordOverflowBytes = get(offsetof(QvDriverCounters, recordOverflowBytes), 8);
    counters.recordTransferErrors = get(offsetof(QvDriverCounters, recordTransferErrors), 8);
    counters.recordSubmitRefusals = get(offsetof(QvDriverCounters, recordSubmitRefusals), 8);
    counters.playTransferErrors = get(offsetof(QvDriverCounters, playTransferErrors), 8);
    counters.playSubmitRefusals = get(offsetof(QvDriverCounters, playSubmitRefusals), 8);
    counters.recordStalls = static_cast<std::uint32_t>(get(offsetof(QvDriverCounters, recordStalls), 4));
    counters.recordTransferLimit = static_cast<std::uint32_t>(get(offsetof(QvDriverCounters, recordTransferLimit), 4));
    counters.playTransferLimit = static_cast<std::uint32_t>(get(offsetof(QvDriverCounters, playTransferLimit), 4));
    counters.reserved = static_cast<std::uint32_t>(get(offsetof(QvDriverCounters, reserved), 4));
    return counters;
}

} // namespace qvusb
