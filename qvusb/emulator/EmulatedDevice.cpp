/*
 * Emulates the board behind a USB connection: control requests on endpoint 0 go to vendor-request
 * handlers, bulk transfers wait in per-pipe queues, and simulated time moves the play and record
 * FIFOs. Almost every entry point takes the single device mutex, so request handling, time steps
 * and the accessors see one consistent state. Finished transfers go into a completion queue, and
 * the worker thread hands them to their sinks after dropping the lock, so a sink may resubmit from
 * its callback. Before the firmware is released, only the loader's request is answered and no
 * pipes exist. Unplugging fails every queued transfer with NoDevice and refuses all later calls.
 */
#include "EmulatedDevice.h"

#include "ByteClock.h"
#include "RecordFileInput.h"

#include <algorithm>
#include <cstring>

namespace qvusb::emu {

namespace {

// The board-info reply is 13 bytes; only the first two (type code and firmware version) carry
// data, and the rest stay zero.
constexpr std::uint16_t kBoardInfoLength = 13;
// The serial number is stored little-endian in EEPROM bytes 16 to 23, so it survives in the image
// file like any other EEPROM content.
constexpr std::size_t kSerialAddress = 16;
constexpr std::size_t kSerialLength = 8;
// Caps the scratch echo buffer; bytes written past 4096 are dropped although the request still
// reports its full length.
constexpr std::size_t kScratchSize = 4096;
// Input-rate measurement window of the FPGA: 100 ms in 27 MHz ticks.
constexpr std::uint32_t kRateInterval = 2700000;

// Bits 5..6: the bitrate measurement is valid when either is set; the board sets bit 5.
constexpr std::uint32_t kStatusRateValid = 1u << 5;
// Sets bits 2, 3 and 4 together, so the input always reads as fully locked.
constexpr std::uint32_t kStatusInputLocked = 7u << 2; // sync, carrier, lock

// Saturates instead of truncating, so a FIFO level of 5,000,000,000 reads back as 0xFFFFFFFF
// rather than wrapping to a small number.
std::uint32_t clamp32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// Word 7 bits 0..1: the size of the packets at the input, 0 for 188 and 1 for 204.
constexpr std::uint32_t kStatusInputPacketSize = 3u;

// The input the configuration names; without one, or when the file cannot serve, the generated
// stream, with the reason in `error`.
std::unique_ptr<PacketInput> recordInputFor(const EmulatorConfig& config, std::string& error)
{
    // With no record source path, this returns null and leaves `error` untouched.
    if (config.recordSourcePath.empty())
        return nullptr;
    return RecordFileInput::open(config.recordSourcePath, error);
}

} // namespace

// Several initializers read m_config after it has been moved in; members are built in declaration
// order, so this depends on m_config being declared before the members that use it.
EmulatedDevice::EmulatedDevice(EmulatorConfig config)
    : m_config(std::move(config)), m_checker(kEp0MaxPacket), m_eeprom(m_config.eepromPath),
      m_registers(m_config.pidCapacity), m_core(m_faults), m_mailbox(m_core, m_faults), m_i2c(m_faults),
      m_flash(m_config.eepromPath, m_faults), m_play(m_config.playFifoSize, m_config.playOutputPath),
      m_record(m_config.inputBitrate, m_config.recordFifoSize, recordInputFor(m_config, m_recordSourceError)),
      m_loader(m_config.loaderFirmware),
      m_controller(m_faults, kController64k),
      m_release(m_config.release), m_log(m_config.requestLogLimit)
{
    // The loop-test buffer spans the same address range as the EEPROM, zero-filled, so loop-test
    // reads and writes use the same pointer and bounds as real EEPROM access.
    m_firmware.loopBuffer.assign(m_eeprom.size(), 0);
    // A board leaves the factory with its serial number; an image that already holds one (an
    // earlier "power cycle") keeps it.
    std::uint8_t serial[kSerialLength];
    // Eeprom fills a missing or short file with 0xFF bytes, so eight 0xFF bytes here mean the
    // image has no serial yet.
    m_eeprom.read(kSerialAddress, serial, kSerialLength);
    // Example: serialNumber 0x0102030405060708 is written as bytes 08 07 06 05 04 03 02 01 at
    // addresses 16 to 23, and serialNumber() reassembles the same value.
    if (std::all_of(std::begin(serial), std::end(serial), [](std::uint8_t b) { return b == 0xFF; })) {
        for (std::size_t i = 0; i < kSerialLength; ++i)
            serial[i] = static_cast<std::uint8_t>(m_config.serialNumber >> (8 * i));
        // Eeprom::write also rewrites the backing file, so the serial is persisted at once.
        m_eeprom.write(kSerialAddress, serial, kSerialLength);
    }
    {
        std::lock_guard lock(m_mutex);
        // The dynamic status words must be valid before the first register read, and the lock is
        // taken for consistency with every later refresh.
        refreshDynamicWordsLocked();
    }
    // The worker starts last because it uses `this`; every member it touches must already be
    // constructed.
    m_worker = std::thread([this] { workerLoop(); });
}

EmulatedDevice::~EmulatedDevice()
{
    // The wall clock is stopped first so that no advance() call can step the device while it is
    // being torn down.
    stopWallClock();
    // A device that goes away hands every transfer still queued back to its owner.
    unplug();
    {
        std::unique_lock lock(m_mutex);
        // Waits until the worker has delivered every completion, including the NoDevice ones that
        // unplug() just queued, and has returned from its last callback.
        m_changed.wait(lock, [this] { return m_completions.empty() && !m_workerBusy; });
        m_quit = true;
        // The flash is flushed while the lock is still held, after the last request that could
        // change it.
        m_flash.flush();
    }
    // Notifying after the lock is released wakes the worker; it sees m_quit with an empty
    // completion queue and returns, which lets join() finish.
    m_changed.notify_all();
    m_worker.join();
}

std::vector<PipeInfo> EmulatedDevice::pipes() const
{
    // The loader's own descriptors carry no endpoint the driver uses.
    if (m_release.load() == kReleaseLoader)
        return {};
    // Two OUT endpoints (0x01 and 0x02) and one IN endpoint (0x86), all using the packet size
    // bulkPacketSize() chooses.
    const std::uint16_t size = bulkPacketSize();
    return {
        {PipeType::Bulk, false, 0x01, size},
        {PipeType::Bulk, false, 0x02, size},
        {PipeType::Bulk, true, 0x86, size},
    };
}

std::uint64_t EmulatedDevice::serialNumber() const
{
    std::lock_guard lock(m_mutex);
    // Zero-initialized, so a short read would leave zero bytes rather than garbage; the value
    // follows any later EEPROM writes to addresses 16 to 23.
    std::uint8_t serial[kSerialLength]{};
    m_eeprom.read(kSerialAddress, serial, kSerialLength);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kSerialLength; ++i)
        value |= static_cast<std::uint64_t>(serial[i]) << (8 * i);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Endpoint 0

ControlResult EmulatedDevice::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                              std::uint16_t /*index*/, std::uint8_t* data, std::uint16_t length,
                                              std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The unplug check comes before logging, so requests made after an unplug never appear in the
    // request log.
    if (m_unplugged)
        return {UsbResult::NoDevice, 0};
    // Every request that reaches this point is logged and checked, including ones that are
    // rejected or stalled below.
    m_log.push({requestType, request, value, length});
    m_checker.observe(requestType, request, value, length);
    // A data stage with no buffer is rejected before any fault handling or handler runs.
    if (data == nullptr && length > 0)
        return {UsbResult::Error, 0};
    if (m_faults.holds(request)) {
        // A held request waits without the device's lock, so that everything else goes on.
        lock.unlock();
        const bool released = m_faults.waitWhileHeld(request, timeout);
        lock.lock();
        // The device may have been unplugged while the lock was released; unplugLocked ends all
        // holds, so a held request wakes up and reports NoDevice.
        if (m_unplugged)
            return {UsbResult::NoDevice, 0};
        if (!released)
            return {UsbResult::Timeout, 0}; // the device NAKed until the host gave up
    }
    // A control fault registered for this request code answers in place of the real handler.
    if (const std::optional<UsbResult> fault = m_faults.takeControlFault(request))
        return {*fault, 0};
    // Bits 5 and 6 of bmRequestType give the request type; 0x40 means vendor, so standard and
    // class requests stall.
    if ((requestType & 0x60) != 0x40) // only vendor requests are answered
        return {UsbResult::Stall, 0};
    // Bit 7 of bmRequestType set means device-to-host (IN).
    const bool in = (requestType & 0x80) != 0;
    // The release state selects the request set: the loader's single request, or the product
    // firmware's vendor requests.
    const Reply reply = m_release.load() == kReleaseLoader ? loaderRequestLocked(in, request, value, data, length)
                                                           : handleLocked(in, request, value, data, length);
    // A failed request reports zero bytes transferred, whatever count its handler set.
    return {reply.result, reply.result == UsbResult::Success ? reply.transferred : 0};
}

EmulatedDevice::Reply EmulatedDevice::handleLocked(bool in, std::uint8_t request, std::uint16_t value,
                                                   std::uint8_t* data, std::uint16_t length)
{
    // Helper for IN requests that answer with one byte; an OUT request, or one with no room for
    // the byte, stalls.
    const auto answerByte = [&](std::uint8_t byte) -> Reply {
        if (!in || length < 1)
            return {UsbResult::Stall, 0};
        data[0] = byte;
        return {UsbResult::Success, 1};
    };
    const auto outOnly = [&]() { return in ? Reply{UsbResult::Stall, 0} : Reply{UsbResult::Success, 0}; };

    switch (request) {
    case kVendorResetDevice:
        if (in)
            return {UsbResult::Stall, 0};
        // Resets both stream engines and clears the sticky underflow and overflow status bits.
        resetStreamsLocked();
        return {UsbResult::Success, 0};
    case kVendorGetBoardInfo:
        return in ? boardInfoLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorGetFpgaState:
        return answerByte(m_fpga.configured() ? kFpgaStateConfigured : 0);
    case kVendorGetFpgaAccessState:
        return answerByte(m_firmware.accessFlags);
    case kVendorReadRequest24:
    case kVendorReadRequest33:
    case kVendorReadRequest35:
    case kVendorWriteRequest32:
    case kVendorWriteRequest34:
    case kVendorWriteRequest36:
        return scratchLocked(in, value, data, length);
    // This request carries the register address in wValue but is issued as IN so the device can
    // answer 1 if it accepted the address or 0 if it refused.
    case kVendorSetFpgaAddress: {
        if (!in || length < 1)
            return {UsbResult::Stall, 0};
        const bool refuse = m_faults.refusesFpgaAddress();
        // On a refusal the register pointer keeps its previous value, so later register reads and
        // writes still use the old address.
        if (!refuse)
            m_firmware.registerPointer = static_cast<std::uint8_t>(value);
        return answerByte(refuse ? 0 : 1);
    }
    case kVendorWriteFpgaRegs:
        return in ? Reply{UsbResult::Stall, 0} : writeRegistersLocked(data, length);
    case kVendorReadFpgaRegs:
        return in ? readRegistersLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorFpgaConfigStart:
        if (in)
            return {UsbResult::Stall, 0};
        // Starts collecting a new image and reconfigures the modulator core; the image arrives on
        // the FPGA bulk pipe and is judged by the config-status request.
        m_fpga.beginDownload();
        m_core.reconfigure();
        return {UsbResult::Success, 0};
    case kVendorFpgaConfigStatus:
        return fpgaConfigStatusLocked(data, length);
    case kVendorPlayOn:
        return in ? startStreamLocked(true, data, length) : Reply{UsbResult::Stall, 0};
    case kVendorPlayOff:
        m_play.stop();
        return outOnly();
    case kVendorRecordOn:
        return in ? startStreamLocked(false, data, length) : Reply{UsbResult::Stall, 0};
    case kVendorRecordOff:
        m_record.stop();
        return outOnly();
    case kVendorWriteEeprom:
        return in ? Reply{UsbResult::Stall, 0} : eepromWriteLocked(data, length);
    case kVendorReadEeprom:
        return in ? eepromReadLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorGetUsbSpeed:
        // Answers 0 when the configuration asks for full speed and 1 otherwise.
        return answerByte(m_config.fullSpeed ? 0 : 1);
    case kVendorSetEepromAddress:
        // Later EEPROM reads and writes start at this address and move it forward by the bytes
        // they transfer.
        m_firmware.eepromPointer = value;
        return outOnly();
    case kVendorLoopTestBegin:
        // While the loop test is on, EEPROM requests use loopBuffer instead of the EEPROM image.
        m_firmware.loopTest = true;
        return outOnly();
    case kVendorLoopTestEnd:
        m_firmware.loopTest = false;
        return outOnly();
    case kVendorChannelWrite:
    case kVendorChannelRead:
    case kVendorChannelOpen:
    case kVendorChannelClose:
        return channelLocked(in, request, data, length);
    case kVendorFpgaControl:
        if (in || length < 1)
            return {UsbResult::Stall, 0};
        // Only the value 1 boots from flash; any other first byte is accepted and ignored, and the
        // full length is reported in both cases.
        if (data[0] == 1)
            bootFromFlashLocked();
        return {UsbResult::Success, length};
    default:
        return {UsbResult::Stall, 0};
    }
}

EmulatedDevice::Reply EmulatedDevice::loaderRequestLocked(bool in, std::uint8_t request, std::uint16_t value,
                                                          std::uint8_t* data, std::uint16_t length)
{
    // The loader knows its one request; the product firmware's requests reach nobody yet.
    if (in || request != FirmwareLoader::kRequest)
        return {UsbResult::Stall, 0};
    // The loader's request carries its target address in wValue and the bytes in the data stage.
    switch (m_loader.write(value, data, length)) {
    case FirmwareLoader::Outcome::Refused:
        return {UsbResult::Stall, 0};
    case FirmwareLoader::Outcome::CpuReleased:
        // The status stage still completes; then the board leaves the bus and comes back running
        // its firmware. Its owner hears of it from the worker thread, outside every lock.
        m_release.store(kReleaseFirmware);
        // The worker calls the re-enumerate handler, and waitIdle() also waits on this flag, so
        // advance() does not continue until the owner has handled it.
        m_reenumeratePending = true;
        m_changed.notify_all();
        return {UsbResult::Success, length};
    case FirmwareLoader::Outcome::Accepted:
        break;
    }
    return {UsbResult::Success, length};
}

bool EmulatedDevice::hasController() const
{
    // Only type codes 61 and 63 have the controller channel; on every other type, the channel
    // requests stall.
    return m_config.typeCode == 61 || m_config.typeCode == 63;
}

EmulatedDevice::Reply EmulatedDevice::channelLocked(bool in, std::uint8_t request, std::uint8_t* data,
                                                    std::uint16_t length)
{
    // Channel Read must be an IN request and the other three must be OUT; any mismatch stalls.
    if (!hasController() || in != (request == kVendorChannelRead))
        return {UsbResult::Stall, 0};
    switch (request) {
    case kVendorChannelOpen:
        m_channelOpen = true;
        return {UsbResult::Success, 0};
    case kVendorChannelClose:
        m_channelOpen = false;
        m_controller.dropPending();
        return {UsbResult::Success, 0};
    case kVendorChannelRead:
        // A closed channel answers reads with zero bytes rather than stalling.
        return {UsbResult::Success, m_channelOpen ? m_controller.takeReplies(data, length) : 0};
    default:
        break;
    }
    // Bytes written on a closed channel are dropped but still reported as taken.
    if (m_channelOpen && length > 0)
        m_controller.receive(data, length);
    const std::optional<unsigned> lastPage = m_faults.unplugAfterPages();
    // With the unplug-after-pages fault set, the device disappears once the controller has written
    // that many blocks, and the write that reached the count fails with NoDevice.
    if (lastPage && m_controller.blocksWritten() >= *lastPage) {
        unplugLocked();
        return {UsbResult::NoDevice, 0};
    }
    return {UsbResult::Success, length};
}

void EmulatedDevice::bootFromFlashLocked()
{
    // The core is reconfigured before booting, as with a downloaded image, so a failed boot still
    // leaves it reset.
    m_core.reconfigure();
    // Image 0 decides the boot: the factory image gives the fixed flash personality, a written
    // image gives the personality read from its bytes, and a torn one leaves the FPGA
    // unconfigured.
    switch (m_flash.state(0)) {
    case FlashImageState::Factory:
        m_fpga.boot(kFlashImagePersonality);
        break;
    case FlashImageState::Written:
        m_fpga.boot(FpgaConfiguration::personalityOf(m_flash.bytes(0)));
        break;
    case FlashImageState::Torn:
        // A half-written image does not configure the FPGA.
        m_fpga.boot(std::nullopt);
        break;
    }
}

EmulatedDevice::Reply EmulatedDevice::boardInfoLocked(std::uint8_t* data, std::uint16_t length)
{
    std::uint8_t info[kBoardInfoLength]{};
    info[0] = static_cast<std::uint8_t>(m_config.typeCode);
    info[1] = m_config.firmwareVersion;
    // Example: a 4-byte request receives the type code, the firmware version and two zero bytes,
    // with 4 reported; zero length copies nothing.
    const std::uint16_t count = std::min(length, kBoardInfoLength);
    if (count > 0)
        std::memcpy(data, info, count);
    return {UsbResult::Success, count};
}

EmulatedDevice::Reply EmulatedDevice::writeRegistersLocked(const std::uint8_t* data, std::uint16_t length)
{
    // A register-write fault sets the failure flag, reports success and leaves the registers
    // unchanged; the host can see the failure only through the access-state request.
    if (m_faults.failsRegisterWrites()) {
        m_firmware.accessFlags |= kFpgaAccessWriteFailed;
        return {UsbResult::Success, length};
    }
    // A successful write clears the failure flag left by an earlier failed write.
    m_firmware.accessFlags &= static_cast<std::uint8_t>(~kFpgaAccessWriteFailed);
    // The starting address is kept because the pointer moves on with each byte, and the mailbox
    // and I2C models need the range that was written.
    const std::uint8_t start = m_firmware.registerPointer;
    for (std::uint16_t i = 0; i < length; ++i) {
        // Each byte goes to the current pointer, which then moves on one address, so one request
        // can fill a run of consecutive registers.
        const RegisterStrobes strobes = m_registers.writeByte(m_firmware.registerPointer++, data[i]);
        if (strobes.resetPlayFifo) {
            // The play path starts afresh: an underflow of the play before it is no longer news.
            m_play.emptyFifo();
            m_registers.setWord(reg::kStatus, m_registers.word(reg::kStatus) & ~reg::kStatusPlayUnderflow);
        }
        if (strobes.resetRecordFifo)
            m_record.emptyFifo();
        // The flash model sees the strobes of each byte as it is written, not just the final
        // register state.
        m_flash.applyStrobes(strobes, m_registers);
    }
    // After all the bytes are in, the flash, mailbox and I2C models are told once each, so they
    // see complete multi-byte values.
    m_flash.registersWritten(m_registers);
    m_mailbox.registersWritten(start, length, m_registers);
    m_i2c.registersWritten(start, length, m_registers);
    // Space freed by a FIFO reset or a new gate may let waiting transfers through at once.
    servePlayLocked();
    serveRecordLocked();
    return {UsbResult::Success, length};
}

EmulatedDevice::Reply EmulatedDevice::readRegistersLocked(std::uint8_t* data, std::uint16_t length)
{
    // A register-read fault fills the buffer with zeros, sets the failure flag and still reports
    // success.
    if (m_faults.failsRegisterReads()) {
        m_firmware.accessFlags |= kFpgaAccessReadFailed;
        std::memset(data, 0, length);
        return {UsbResult::Success, length};
    }
    m_firmware.accessFlags &= static_cast<std::uint8_t>(~kFpgaAccessReadFailed);
    // Levels, rate and status are refreshed before copying, so each read returns current values.
    refreshDynamicWordsLocked();
    // The mailbox and I2C models may update the registers in the requested range before they are
    // copied out.
    m_mailbox.beforeRead(m_firmware.registerPointer, length, m_registers);
    m_i2c.beforeRead(m_firmware.registerPointer, length, m_registers);
    for (std::uint16_t i = 0; i < length; ++i)
        data[i] = m_registers.readByte(m_firmware.registerPointer++);
    return {UsbResult::Success, length};
}

void EmulatedDevice::refreshDynamicWordsLocked()
{
    m_registers.setWord(reg::kRecordFifoLevel, clamp32(m_record.level()));
    m_registers.setWord(reg::kPlayFifoLevel, clamp32(m_play.level()));
    // Bits per 100 ms window, rounded to the nearest byte: 38,000,000 bit/s gives 3,800,000 bits,
    // and (3,800,000 + 4) / 8 = 475,000 bytes.
    const std::uint64_t perInterval = (m_record.inputBitrate() * kRateInterval / 27000000 + 4) / 8;
    // Only the low 29 bits fit the byte-count register.
    m_registers.setWord(reg::kInputByteCount, static_cast<std::uint32_t>(perInterval & 0x1FFFFFFFu));
    m_registers.setWord(reg::kInputInterval, kRateInterval);
    const std::uint32_t packetSize = m_record.inputPacketSize() == 204 ? 1u : 0u;
    // Bits 0 and 1 are replaced by the packet-size code; the other status bits, such as the sticky
    // underflow and overflow flags, are kept.
    m_registers.setWord(reg::kStatus, (m_registers.word(reg::kStatus) & ~kStatusInputPacketSize) | packetSize |
                                          kStatusRateValid | kStatusInputLocked);
}

CaptureSettings EmulatedDevice::captureSettingsLocked() const
{
    const std::uint32_t capture = m_registers.word(reg::kCaptureControl);
    CaptureSettings settings;
    settings.timeStamping = (capture & reg::kTimeStamping) != 0;
    settings.pidFilter = (capture & reg::kPidFilter) != 0;
    settings.exclusive = (capture & reg::kPidExclusive) != 0;
    // The PID table is read only with filtering on; each entry is masked to 13 bits, so PIDs are
    // in the range 0 to 8191.
    if (settings.pidFilter) {
        for (const std::uint32_t entry : m_registers.pids())
            settings.tablePids.set(entry & 0x1FFFu);
    }
    return settings;
}

EmulatedDevice::Reply EmulatedDevice::fpgaConfigStatusLocked(std::uint8_t* data, std::uint16_t length)
{
    if (length < 1)
        return {UsbResult::Stall, 0};
    // A refusal is used up only by a download the FPGA could have taken.
    const bool accepted = m_fpga.downloadComplete() && !m_faults.takeFpgaRefusal();
    // The verdict is always passed on, so an incomplete or refused download still ends the
    // download state.
    m_fpga.finishDownload(accepted);
    // The host reads 1 when the FPGA took the image and 0 otherwise.
    data[0] = accepted ? 1 : 0;
    return {UsbResult::Success, 1};
}

EmulatedDevice::Reply EmulatedDevice::startStreamLocked(bool play, std::uint8_t* data, std::uint16_t length)
{
    if (length < 1)
        return {UsbResult::Stall, 0};
    const bool refuse = play ? m_faults.refusesPlayStart() : m_faults.refusesRecordStart();
    // A refused start changes nothing and the host reads 0; a successful start serves queued
    // transfers at once so waiting transfers can move.
    if (!refuse) {
        if (play) {
            m_play.start();
            servePlayLocked();
        } else {
            m_record.start();
            serveRecordLocked();
        }
    }
    data[0] = refuse ? 0 : 1;
    return {UsbResult::Success, 1};
}

EmulatedDevice::Reply EmulatedDevice::eepromWriteLocked(const std::uint8_t* data, std::uint16_t length)
{
    // In both modes the pointer moves by the bytes actually stored, but the request always reports
    // its full length, so writes past the end vanish without an error.
    std::size_t written = 0;
    std::size_t& pointer = m_firmware.eepromPointer;
    if (m_firmware.loopTest) {
        std::vector<std::uint8_t>& loop = m_firmware.loopBuffer;
        if (pointer < loop.size()) {
            written = std::min<std::size_t>(length, loop.size() - pointer);
            // A zero-length request may come with no buffer at all.
            if (written > 0)
                std::memcpy(loop.data() + pointer, data, written);
        }
    } else {
        // Example: with the pointer at 510 and 8 bytes sent to the 512-byte EEPROM, 2 bytes are
        // stored, the pointer becomes 512 and 8 is reported.
        written = m_eeprom.write(pointer, data, length);
    }
    pointer += written;
    return {UsbResult::Success, length};
}

EmulatedDevice::Reply EmulatedDevice::eepromReadLocked(std::uint8_t* data, std::uint16_t length)
{
    // The read fault applies only to the real EEPROM; loop-test reads still work.
    if (m_faults.failsEepromReads() && !m_firmware.loopTest)
        return {UsbResult::Stall, 0};
    std::size_t count = 0;
    std::size_t& pointer = m_firmware.eepromPointer;
    if (m_firmware.loopTest) {
        const std::vector<std::uint8_t>& loop = m_firmware.loopBuffer;
        if (pointer < loop.size()) {
            count = std::min<std::size_t>(length, loop.size() - pointer);
            if (count > 0)
                std::memcpy(data, loop.data() + pointer, count);
        }
    } else {
        // A read at or past the end of the EEPROM returns zero bytes with success, not a stall.
        count = m_eeprom.read(pointer, data, length);
    }
    pointer += count;
    return {UsbResult::Success, count};
}

EmulatedDevice::Reply EmulatedDevice::scratchLocked(bool in, std::uint16_t value, std::uint8_t* data,
                                                    std::uint16_t length)
{
    // The scratch requests only prove the path works: what goes out comes back.
    std::vector<std::uint8_t>& scratch = m_firmware.scratch;
    std::size_t& read = m_firmware.scratchRead;
    if (in) {
        // wValue 1 continues where the last read stopped; any other value starts again from the
        // first byte.
        if (value != 1)
            read = 0;
        // Example: after 10 bytes are written with value 0 and 5 more with value 1, an 8-byte read
        // with value 0 returns bytes 0 to 7, and a following read with value 1 returns the
        // remaining 7.
        const std::size_t count = read < scratch.size() ? std::min<std::size_t>(length, scratch.size() - read) : 0;
        if (count > 0)
            std::memcpy(data, scratch.data() + read, count);
        read += count;
        return {UsbResult::Success, count};
    }
    // On writes, wValue 1 appends to the buffer and any other value replaces its content.
    if (value != 1)
        scratch.clear();
    // Room left below the 4096-byte cap; anything beyond it is discarded while the full length is
    // still reported.
    const std::size_t room = kScratchSize - std::min(kScratchSize, scratch.size());
    scratch.insert(scratch.end(), data, data + std::min<std::size_t>(length, room));
    return {UsbResult::Success, length};
}

void EmulatedDevice::resetStreamsLocked()
{
    m_play.reset();
    m_record.reset();
    m_registers.setWord(reg::kStatus,
                        m_registers.word(reg::kStatus) & ~(reg::kStatusPlayUnderflow | reg::kStatusRecordOverflow));
}

// ---------------------------------------------------------------------------------------------
// Bulk pipes

UsbResult EmulatedDevice::resetPipe(unsigned pipeIndex)
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return UsbResult::NoDevice;
    // A reset of any of the three pipes succeeds without changing pipe or queue state.
    return pipeIndex < 3 ? UsbResult::Success : UsbResult::Error;
}

UsbResult EmulatedDevice::submitBulk(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return UsbResult::NoDevice;
    if (m_release.load() == kReleaseLoader)
        return UsbResult::Error; // no pipes before the firmware runs
    // The pipe index, completion sink and buffer are checked before anything is queued; a bad
    // transfer is refused without reaching its sink.
    if (transfer.pipeIndex >= 3 || transfer.sink == nullptr || (transfer.buffer == nullptr && transfer.length > 0))
        return UsbResult::Error;
    transfer.actualLength = 0;
    switch (transfer.pipeIndex) {
    case kFpgaPipe:
        acceptFpgaImageLocked(transfer);
        break;
    case kPlayPipe:
        // A play transfer that is not a whole number of packets is recorded as a checker violation
        // but still queued; the logged length is clamped to 16 bits.
        if (transfer.length % bulkPacketSize() != 0)
            m_checker.addViolation(0, 0, static_cast<std::uint16_t>(std::min<std::size_t>(transfer.length, 0xFFFF)),
                                   "play transfer is not a whole number of packets");
        // Queued first and then served, so a transfer that fits goes through during this call and
        // the rest wait for FIFO space.
        m_pending.push(kPlayPipe, transfer);
        servePlayLocked();
        break;
    // The only pipe index left here is the record pipe.
    default:
        m_pending.push(kRecordPipe, transfer);
        serveRecordLocked();
        break;
    }
    return UsbResult::Success;
}

void EmulatedDevice::cancelBulk(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    // Only a transfer still waiting in a pipe queue is cancelled; one already in the completion
    // queue finishes with its original result.
    if (m_pending.remove(transfer))
        completeLocked(transfer, UsbResult::Cancelled, 0);
}

void EmulatedDevice::acceptFpgaImageLocked(BulkTransfer& transfer)
{
    // Image bytes sent outside a download stall; during a download, each transfer is accepted
    // whole and completes at once.
    if (!m_fpga.downloading()) {
        completeLocked(transfer, UsbResult::Stall, 0);
        return;
    }
    m_fpga.addImageBytes(transfer.buffer, transfer.length);
    completeLocked(transfer, UsbResult::Success, transfer.length);
}

void EmulatedDevice::servePlayLocked()
{
    while (m_play.playing() && m_pending.front(kPlayPipe) != nullptr) {
        BulkTransfer& transfer = *m_pending.front(kPlayPipe);
        // While the registers select flash writing, play data programs the flash instead of
        // entering the FIFO, whatever the FIFO level.
        if (FlashTransfer::writing(m_registers)) {
            m_pending.popFront(kPlayPipe);
            m_flash.program(transfer.buffer, transfer.length, m_registers);
            completeLocked(transfer, UsbResult::Success, transfer.length);
            continue;
        }
        // Whole transfers only: the device NAKs until the FIFO has room for all of it.
        if (!m_play.accept(transfer.buffer, transfer.length))
            break;
        m_pending.popFront(kPlayPipe);
        completeLocked(transfer, UsbResult::Success, transfer.length);
    }
}

void EmulatedDevice::serveFlashReadLocked()
{
    while (m_record.recording() && m_pending.front(kRecordPipe) != nullptr) {
        BulkTransfer& transfer = *m_pending.front(kRecordPipe);
        // The transfer stays at the front of the queue until the flash model can fill it.
        if (!m_flash.readBack(transfer.buffer, transfer.length, m_registers))
            break;
        m_pending.popFront(kRecordPipe);
        completeLocked(transfer, UsbResult::Success, transfer.length);
    }
}

void EmulatedDevice::serveRecordLocked()
{
    // While the registers select flash reading, the record pipe returns flash content instead of
    // captured stream data.
    if (FlashTransfer::reading(m_registers)) {
        serveFlashReadLocked();
        return;
    }
    while (m_record.recording() && m_pending.front(kRecordPipe) != nullptr) {
        BulkTransfer& transfer = *m_pending.front(kRecordPipe);
        // A fault may shorten the transfer; a length of zero stalls the pipe until the fault
        // changes.
        const std::size_t want = m_faults.recordTransferLength(transfer.length);
        // A transfer that cannot be served yet stays at the front, so later transfers are never
        // served ahead of it.
        if (want == 0 || !m_record.deliver(transfer.buffer, want))
            break;
        m_pending.popFront(kRecordPipe);
        m_faults.recordTransferDelivered();
        completeLocked(transfer, UsbResult::Success, want);
    }
}

void EmulatedDevice::completeLocked(BulkTransfer& transfer, UsbResult result, std::size_t actual)
{
    // The transfer is reported to its sink later by the worker thread, outside the lock, so it
    // must stay valid until then.
    transfer.result = result;
    transfer.actualLength = actual;
    m_completions.push_back(&transfer);
    m_changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Device time

void EmulatedDevice::advance(std::chrono::nanoseconds duration)
{
    // m_clockMutex lets only one caller advance time at once, so the wall clock and a direct
    // caller cannot interleave steps.
    std::lock_guard clock(m_clockMutex);
    while (duration.count() > 0) {
        // Time moves in slices no longer than kDeviceTimeStep; a duration of two and a half steps
        // runs as two full steps and a half step.
        const std::chrono::nanoseconds step = std::min(duration, kDeviceTimeStep);
        {
            std::lock_guard lock(m_mutex);
            // After an unplug, the rest of the duration is dropped.
            if (m_unplugged)
                return;
            stepLocked(step);
        }
        // Each slice waits until its completion callbacks and any re-enumeration have run, so
        // sinks can resubmit before the next slice runs.
        waitIdle();
        duration -= step;
    }
}

void EmulatedDevice::stepLocked(std::chrono::nanoseconds step)
{
    const std::uint32_t playControl = m_registers.word(reg::kPlayControl);
    const bool outputRunning = (playControl & reg::kRunning) != 0;
    // A play that is on but whose output does not run still moves time on the output.
    if (outputRunning || m_play.playing()) {
        // A step that reports an underflow sets a sticky status bit, cleared only by a device
        // reset or a play FIFO reset.
        if (m_play.step(step, m_registers.word(reg::kOutputBitrate), m_registers.word(reg::kFileBitrate), outputRunning,
                        PlayOutputFormat::fromPlayControl(playControl)))
            m_registers.setBits(reg::kStatus, reg::kStatusPlayUnderflow);
        servePlayLocked();
    }
    if (m_registers.word(reg::kCaptureControl) & reg::kRunning) {
        // Capture fills the record FIFO only while the capture control word is running; an
        // overflow sets a sticky status bit.
        if (m_record.fill(step, captureSettingsLocked()))
            m_registers.setBits(reg::kStatus, reg::kStatusRecordOverflow);
    }
    // Served in every step, even with capture stopped, so buffered data and flash reads still
    // reach waiting transfers.
    serveRecordLocked();
}

void EmulatedDevice::startWallClock()
{
    // The exchange makes a second start a no-op while the thread runs.
    if (m_wallClockRunning.exchange(true))
        return;
    m_wallClock = std::thread([this] { wallClockLoop(); });
}

void EmulatedDevice::stopWallClock()
{
    if (!m_wallClockRunning.exchange(false))
        return;
    // The loop notices the cleared flag within one sleep and one advance, and join() waits for it.
    m_wallClock.join();
}

void EmulatedDevice::wallClockLoop()
{
    // Time advances by the measured elapsed time rather than the nominal 5 ms, so oversleeping
    // does not lose device time.
    auto last = std::chrono::steady_clock::now();
    while (m_wallClockRunning.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        advance(now - last);
        last = now;
    }
}

void EmulatedDevice::waitIdle()
{
    std::unique_lock lock(m_mutex);
    // Idle means no undelivered completions, no callback in progress and no re-enumeration
    // waiting.
    m_changed.wait(lock, [this] { return m_completions.empty() && !m_workerBusy && !m_reenumeratePending; });
}

void EmulatedDevice::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_completions.empty() || m_reenumeratePending; });
        // Re-enumeration is handled before completions, and the handler is copied so it can be
        // replaced while it runs.
        if (m_reenumeratePending) {
            m_reenumeratePending = false;
            const std::function<void()> handler = m_reenumerateHandler;
            m_workerBusy = true;
            lock.unlock();
            if (handler)
                handler();
            lock.lock();
            m_workerBusy = false;
            m_changed.notify_all();
            continue;
        }
        // Woken with no completions and no re-enumeration waiting, the only remaining cause is
        // m_quit, so the thread ends.
        if (m_completions.empty())
            return;
        // Completions are delivered one at a time in the order they were queued.
        BulkTransfer* transfer = m_completions.front();
        m_completions.pop_front();
        m_workerBusy = true;
        lock.unlock();
        // The owner may free or resubmit the transfer inside the callback; it is not touched after.
        transfer->sink->onBulkComplete(*transfer);
        lock.lock();
        m_workerBusy = false;
        m_changed.notify_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Observation and events

std::vector<LoggedRequest> EmulatedDevice::requestLog() const
{
    // Each accessor takes the device lock and returns a copy or value taken at one moment,
    // consistent with request and step handling.
    std::lock_guard lock(m_mutex);
    return m_log.entries();
}

std::uint64_t EmulatedDevice::requestsDropped() const
{
    std::lock_guard lock(m_mutex);
    return m_log.dropped();
}

std::uint32_t EmulatedDevice::registerWord(unsigned index)
{
    std::lock_guard lock(m_mutex);
    // Dynamic words are refreshed first, so FIFO levels and status read current values.
    refreshDynamicWordsLocked();
    return m_registers.word(index);
}

bool EmulatedDevice::fpgaConfigured() const
{
    std::lock_guard lock(m_mutex);
    return m_fpga.configured();
}

std::uint64_t EmulatedDevice::personality() const
{
    std::lock_guard lock(m_mutex);
    return m_fpga.personality();
}

bool EmulatedDevice::playing() const
{
    std::lock_guard lock(m_mutex);
    return m_play.playing();
}

bool EmulatedDevice::recording() const
{
    std::lock_guard lock(m_mutex);
    return m_record.recording();
}

std::uint64_t EmulatedDevice::playBytesReceived() const
{
    std::lock_guard lock(m_mutex);
    return m_play.bytesReceived();
}

std::uint64_t EmulatedDevice::playBytesDrained() const
{
    std::lock_guard lock(m_mutex);
    return m_play.bytesDrained();
}

int EmulatedDevice::playOutputError() const
{
    std::lock_guard lock(m_mutex);
    return m_play.outputError();
}

std::uint64_t EmulatedDevice::recordBytesDelivered() const
{
    std::lock_guard lock(m_mutex);
    return m_record.bytesDelivered();
}

std::uint64_t EmulatedDevice::recordBytesLost() const
{
    std::lock_guard lock(m_mutex);
    return m_record.bytesLost();
}

std::size_t EmulatedDevice::pendingTransfers(unsigned pipeIndex) const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size(pipeIndex);
}

std::vector<std::uint8_t> EmulatedDevice::flashImage(unsigned image) const
{
    std::lock_guard lock(m_mutex);
    return m_flash.bytes(image);
}

FlashImageState EmulatedDevice::flashImageState(unsigned image) const
{
    std::lock_guard lock(m_mutex);
    return m_flash.state(image);
}

std::vector<LoaderWrite> EmulatedDevice::loaderWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_loader.writes();
}

std::vector<std::uint8_t> EmulatedDevice::loaderRam() const
{
    std::lock_guard lock(m_mutex);
    return m_loader.ram();
}

bool EmulatedDevice::loaderCpuHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_loader.cpuHeld();
}

void EmulatedDevice::setReenumerateHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_reenumerateHandler = std::move(handler);
}

void EmulatedDevice::withModulatorCore(const std::function<void(ModulatorCore&)>& use)
{
    std::lock_guard lock(m_mutex);
    // The callback runs with the device lock held, so no request or time step can change state
    // while it runs.
    use(m_core);
}

void EmulatedDevice::withI2cMaster(const std::function<void(I2cMaster&)>& use)
{
    std::lock_guard lock(m_mutex);
    use(m_i2c);
}

void EmulatedDevice::injectInputErrors(std::uint32_t dataErrors, std::uint32_t syncErrors)
{
    std::lock_guard lock(m_mutex);
    // The counters grow by the given amounts and wrap around in 32-bit unsigned arithmetic.
    m_registers.setWord(reg::kDataErrors, m_registers.word(reg::kDataErrors) + dataErrors);
    m_registers.setWord(reg::kSyncErrors, m_registers.word(reg::kSyncErrors) + syncErrors);
}

void EmulatedDevice::withControllerBootLoader(const std::function<void(ControllerBootLoader&)>& use)
{
    std::lock_guard lock(m_mutex);
    use(m_controller);
}

void EmulatedDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    unplugLocked();
}

void EmulatedDevice::unplugLocked()
{
    // Only the first unplug acts; later calls return at once.
    if (m_unplugged)
        return;
    m_unplugged = true;
    m_reenumeratePending = false; // a board that is gone does not come back on its own
    // Ending the holds wakes any control request waiting on one; it then sees m_unplugged and
    // returns NoDevice.
    m_faults.endHolds();
    m_play.stop();
    m_record.stop();
    // Every queued transfer on every pipe is completed with NoDevice through the worker, like any
    // other completion.
    for (BulkTransfer* transfer : m_pending.takeAll())
        completeLocked(*transfer, UsbResult::NoDevice, 0);
}

bool EmulatedDevice::unplugged() const
{
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

} // namespace qvusb::emu
