#include "EmulatedDevice.h"

#include <algorithm>
#include <cstring>

namespace qvusb::emu {

namespace {

constexpr std::uint16_t kBoardInfoLength = 13;
constexpr std::size_t kSerialAddress = 16;
constexpr std::size_t kSerialLength = 8;
constexpr std::size_t kScratchSize = 4096;
constexpr std::uint64_t kNanosPerSecond = 1000000000ull;
// Steps of device time: short enough that the driver refills between them as it would on a bus.
constexpr std::chrono::nanoseconds kStep = std::chrono::milliseconds(10);
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
// Input-rate measurement window of the FPGA: 100 ms in 27 MHz ticks.
constexpr std::uint32_t kRateInterval = 2700000;

constexpr std::uint32_t kStatusRateValid = 3u << 5;
constexpr std::uint32_t kStatusInputLocked = 7u << 2; // sync, carrier, lock

// Bytes moved in `step` at `bitrate` × num / den, keeping the sub-byte remainder in `carry`
// (bit-nanoseconds × den). The ratio lets time stamps add their bytes to a stream whose bitrate
// counts packets without them.
std::uint64_t bytesIn(std::chrono::nanoseconds step, std::uint64_t bitrate, std::uint64_t& carry,
                      std::uint64_t num = 1, std::uint64_t den = 1)
{
    // A step is at most kStep long and num at most 208, so step × bitrate × num stays inside 64
    // bits for any 32-bit bitrate.
    const auto nanos = static_cast<std::uint64_t>(step.count());
    carry += nanos * bitrate * num;
    const std::uint64_t bitNanosPerByte = 8 * kNanosPerSecond * den;
    const std::uint64_t bytes = carry / bitNanosPerByte;
    carry %= bitNanosPerByte;
    return bytes;
}

std::uint64_t fnvHash(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t hash = kFnvOffset;
    for (std::uint8_t byte : bytes)
        hash = (hash ^ byte) * kFnvPrime;
    return hash;
}

std::uint32_t clamp32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

} // namespace

EmulatedDevice::EmulatedDevice(EmulatorConfig config)
    : m_config(std::move(config)), m_checker(kEp0MaxPacket), m_eeprom(m_config.eepromPath),
      m_registers(m_config.pidCapacity), m_generator(m_config.inputBitrate), m_flash(m_config.eepromPath),
      m_release(m_config.release), m_loopBuffer(m_eeprom.size(), 0)
{
    // A board leaves the factory with its serial number; an image that already holds one (an
    // earlier "power cycle") keeps it.
    std::uint8_t serial[kSerialLength];
    m_eeprom.read(kSerialAddress, serial, kSerialLength);
    if (std::all_of(std::begin(serial), std::end(serial), [](std::uint8_t b) { return b == 0xFF; })) {
        for (std::size_t i = 0; i < kSerialLength; ++i)
            serial[i] = static_cast<std::uint8_t>(m_config.serialNumber >> (8 * i));
        m_eeprom.write(kSerialAddress, serial, kSerialLength);
    }
    m_worker = std::thread([this] { workerLoop(); });
}

EmulatedDevice::~EmulatedDevice()
{
    stopWallClock();
    // A device that goes away hands every transfer still queued back to its owner.
    unplug();
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_completions.empty() && !m_workerBusy && m_requestsInHold == 0; });
        m_quit = true;
        m_flash.flush();
    }
    m_changed.notify_all();
    m_worker.join();
}

std::vector<PipeInfo> EmulatedDevice::pipes() const
{
    // The loader's own descriptors carry no endpoint the driver uses.
    if (m_release.load() == kReleaseLoader)
        return {};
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
    if (m_unplugged)
        return {UsbResult::NoDevice, 0};
    m_log.push_back({requestType, request, value, length});
    m_checker.observe(requestType, request, value, length);
    if (data == nullptr && length > 0)
        return {UsbResult::Error, 0};
    if (m_heldRequests.count(request) != 0) {
        // The device NAKs; the host gives up once its limit has passed.
        ++m_requestsInHold;
        const bool released = m_changed.wait_for(
            lock, timeout, [&] { return m_unplugged || m_heldRequests.count(request) == 0; });
        --m_requestsInHold;
        m_changed.notify_all();
        if (!released)
            return {UsbResult::Timeout, 0};
        if (m_unplugged)
            return {UsbResult::NoDevice, 0};
    }
    auto fault = m_controlFaults.find(request);
    if (fault != m_controlFaults.end() && !fault->second.empty()) {
        const UsbResult result = fault->second.front();
        fault->second.pop_front();
        return {result, 0};
    }
    if ((requestType & 0x60) != 0x40) // only vendor requests are answered
        return {UsbResult::Stall, 0};
    const bool in = (requestType & 0x80) != 0;
    const Reply reply = m_release.load() == kReleaseLoader ? loaderRequestLocked(in, request, value, data, length)
                                                           : handleLocked(in, request, value, data, length);
    return {reply.result, reply.result == UsbResult::Success ? reply.transferred : 0};
}

EmulatedDevice::Reply EmulatedDevice::handleLocked(bool in, std::uint8_t request, std::uint16_t value,
                                                   std::uint8_t* data, std::uint16_t length)
{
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
        resetStreamsLocked();
        return {UsbResult::Success, 0};
    case kVendorGetBoardInfo:
        return in ? boardInfoLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorGetFpgaState:
        return answerByte(m_configured ? kFpgaStateConfigured : 0);
    case kVendorGetFpgaAccessState:
        return answerByte(m_accessFlags);
    case kVendorReadRequest24:
    case kVendorReadRequest33:
    case kVendorReadRequest35:
    case kVendorWriteRequest32:
    case kVendorWriteRequest34:
    case kVendorWriteRequest36:
        return scratchLocked(in, value, data, length);
    case kVendorSetFpgaAddress:
        if (!in || length < 1)
            return {UsbResult::Stall, 0};
        if (!m_refuseAddress)
            m_registerPointer = static_cast<std::uint8_t>(value);
        return answerByte(m_refuseAddress ? 0 : 1);
    case kVendorWriteFpgaRegs:
        return in ? Reply{UsbResult::Stall, 0} : writeRegistersLocked(data, length);
    case kVendorReadFpgaRegs:
        return in ? readRegistersLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorFpgaConfigStart:
        if (in)
            return {UsbResult::Stall, 0};
        m_configured = false;
        m_configuring = true;
        m_imageBytes = 0;
        m_imageHash = kFnvOffset;
        return {UsbResult::Success, 0};
    case kVendorFpgaConfigStatus:
        return fpgaConfigStatusLocked(data, length);
    case kVendorPlayOn:
        return in ? startStreamLocked(true, data, length) : Reply{UsbResult::Stall, 0};
    case kVendorPlayOff:
        m_playing = false;
        return outOnly();
    case kVendorRecordOn:
        return in ? startStreamLocked(false, data, length) : Reply{UsbResult::Stall, 0};
    case kVendorRecordOff:
        m_recording = false;
        return outOnly();
    case kVendorWriteEeprom:
        return in ? Reply{UsbResult::Stall, 0} : eepromWriteLocked(data, length);
    case kVendorReadEeprom:
        return in ? eepromReadLocked(data, length) : Reply{UsbResult::Stall, 0};
    case kVendorGetUsbSpeed:
        return answerByte(m_config.fullSpeed ? 0 : 1);
    case kVendorSetEepromAddress:
        m_eepromPointer = value;
        return outOnly();
    case kVendorLoopTestBegin:
        m_loopTest = true;
        return outOnly();
    case kVendorLoopTestEnd:
        m_loopTest = false;
        return outOnly();
    case kVendorFpgaControl:
        if (in || length < 1)
            return {UsbResult::Stall, 0};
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
    switch (m_loader.write(value, data, length)) {
    case FirmwareLoader::Outcome::Refused:
        return {UsbResult::Stall, 0};
    case FirmwareLoader::Outcome::CpuReleased:
        // The status stage still completes; then the board leaves the bus and comes back running
        // its firmware. Its owner hears of it from the worker thread, outside every lock.
        m_release.store(kReleaseFirmware);
        m_reenumeratePending = true;
        m_changed.notify_all();
        return {UsbResult::Success, length};
    case FirmwareLoader::Outcome::Accepted:
        break;
    }
    return {UsbResult::Success, length};
}

void EmulatedDevice::bootFromFlashLocked()
{
    m_configuring = false;
    switch (m_flash.state(0)) {
    case FlashImageState::Factory:
        m_configured = true;
        m_personality = kFlashImagePersonality;
        break;
    case FlashImageState::Written:
        m_configured = true;
        m_personality = fnvHash(m_flash.bytes(0));
        break;
    case FlashImageState::Torn:
        // A half-written image does not configure the FPGA; whatever ran before is gone too.
        m_configured = false;
        m_personality = 0;
        break;
    }
}

EmulatedDevice::Reply EmulatedDevice::boardInfoLocked(std::uint8_t* data, std::uint16_t length)
{
    std::uint8_t info[kBoardInfoLength]{};
    info[0] = static_cast<std::uint8_t>(m_config.typeCode);
    info[1] = m_config.firmwareVersion;
    const std::uint16_t count = std::min(length, kBoardInfoLength);
    if (count > 0)
        std::memcpy(data, info, count);
    return {UsbResult::Success, count};
}

EmulatedDevice::Reply EmulatedDevice::writeRegistersLocked(const std::uint8_t* data, std::uint16_t length)
{
    if (m_failRegisterWrites) {
        m_accessFlags |= kFpgaAccessWriteFailed;
        return {UsbResult::Success, length};
    }
    m_accessFlags &= static_cast<std::uint8_t>(~kFpgaAccessWriteFailed);
    for (std::uint16_t i = 0; i < length; ++i) {
        const RegisterStrobes strobes = m_registers.writeByte(m_registerPointer++, data[i]);
        if (strobes.resetPlayFifo)
            m_playLevel = 0;
        if (strobes.resetRecordFifo)
            m_recordLevel = 0;
        applyFlashStrobesLocked(strobes);
    }
    // An image left unfinished when writing is switched off is saved as it is, torn.
    if ((m_registers.word(reg::kFlashControl) & reg::kFlashWriteEnable) == 0)
        m_flash.flush();
    // Space freed by a FIFO reset or a new gate may let waiting transfers through at once.
    servePlayLocked();
    serveRecordLocked();
    return {UsbResult::Success, length};
}

EmulatedDevice::Reply EmulatedDevice::readRegistersLocked(std::uint8_t* data, std::uint16_t length)
{
    if (m_failRegisterReads) {
        m_accessFlags |= kFpgaAccessReadFailed;
        std::memset(data, 0, length);
        return {UsbResult::Success, length};
    }
    m_accessFlags &= static_cast<std::uint8_t>(~kFpgaAccessReadFailed);
    refreshDynamicWordsLocked();
    for (std::uint16_t i = 0; i < length; ++i)
        data[i] = m_registers.readByte(m_registerPointer++);
    return {UsbResult::Success, length};
}

void EmulatedDevice::applyFlashStrobesLocked(const RegisterStrobes& strobes)
{
    if (strobes.resetFlashWrite) {
        m_flashWriteOpen = false;
        m_flashWritten = 0;
        m_registers.setWord(reg::kFlashProgress, 0);
        m_registers.setWord(reg::kFlashStatus, m_registers.word(reg::kFlashStatus) & ~reg::kFlashWriteFinished);
    }
    if (strobes.resetFlashRead)
        m_flashReadPosition = 0;
}

void EmulatedDevice::refreshDynamicWordsLocked()
{
    m_registers.setWord(reg::kRecordFifoLevel, clamp32(m_recordLevel));
    m_registers.setWord(reg::kPlayFifoLevel, clamp32(m_playLevel));
    const std::uint64_t perInterval = (m_config.inputBitrate * kRateInterval / 27000000 + 4) / 8;
    m_registers.setWord(reg::kInputByteCount, static_cast<std::uint32_t>(perInterval & 0x1FFFFFFFu));
    m_registers.setWord(reg::kInputInterval, kRateInterval);
    m_registers.setBits(reg::kStatus, kStatusRateValid | kStatusInputLocked);
}

EmulatedDevice::Reply EmulatedDevice::fpgaConfigStatusLocked(std::uint8_t* data, std::uint16_t length)
{
    if (length < 1)
        return {UsbResult::Stall, 0};
    bool accepted = false;
    if (m_configuring && m_imageBytes > 0) {
        if (m_fpgaRefusals > 0)
            --m_fpgaRefusals;
        else
            accepted = true;
    }
    m_configuring = false;
    if (accepted) {
        m_configured = true;
        m_personality = m_imageHash;
    }
    data[0] = accepted ? 1 : 0;
    return {UsbResult::Success, 1};
}

EmulatedDevice::Reply EmulatedDevice::startStreamLocked(bool play, std::uint8_t* data, std::uint16_t length)
{
    if (length < 1)
        return {UsbResult::Stall, 0};
    const bool refuse = play ? m_refusePlay : m_refuseRecord;
    if (!refuse) {
        (play ? m_playing : m_recording) = true;
        play ? servePlayLocked() : serveRecordLocked();
    }
    data[0] = refuse ? 0 : 1;
    return {UsbResult::Success, 1};
}

EmulatedDevice::Reply EmulatedDevice::eepromWriteLocked(const std::uint8_t* data, std::uint16_t length)
{
    std::size_t written = 0;
    if (m_loopTest) {
        if (m_eepromPointer < m_loopBuffer.size()) {
            written = std::min<std::size_t>(length, m_loopBuffer.size() - m_eepromPointer);
            // A zero-length request may come with no buffer at all.
            if (written > 0)
                std::memcpy(m_loopBuffer.data() + m_eepromPointer, data, written);
        }
    } else {
        written = m_eeprom.write(m_eepromPointer, data, length);
    }
    m_eepromPointer += written;
    return {UsbResult::Success, length};
}

EmulatedDevice::Reply EmulatedDevice::eepromReadLocked(std::uint8_t* data, std::uint16_t length)
{
    if (m_failEepromReads && !m_loopTest)
        return {UsbResult::Stall, 0};
    std::size_t count = 0;
    if (m_loopTest) {
        if (m_eepromPointer < m_loopBuffer.size()) {
            count = std::min<std::size_t>(length, m_loopBuffer.size() - m_eepromPointer);
            if (count > 0)
                std::memcpy(data, m_loopBuffer.data() + m_eepromPointer, count);
        }
    } else {
        count = m_eeprom.read(m_eepromPointer, data, length);
    }
    m_eepromPointer += count;
    return {UsbResult::Success, count};
}

EmulatedDevice::Reply EmulatedDevice::scratchLocked(bool in, std::uint16_t value, std::uint8_t* data,
                                                    std::uint16_t length)
{
    // The scratch requests only prove the path works: what goes out comes back.
    if (in) {
        if (value != 1)
            m_scratchRead = 0;
        const std::size_t count =
            m_scratchRead < m_scratch.size() ? std::min<std::size_t>(length, m_scratch.size() - m_scratchRead) : 0;
        if (count > 0)
            std::memcpy(data, m_scratch.data() + m_scratchRead, count);
        m_scratchRead += count;
        return {UsbResult::Success, count};
    }
    if (value != 1)
        m_scratch.clear();
    const std::size_t room = kScratchSize - std::min(kScratchSize, m_scratch.size());
    m_scratch.insert(m_scratch.end(), data, data + std::min<std::size_t>(length, room));
    return {UsbResult::Success, length};
}

void EmulatedDevice::resetStreamsLocked()
{
    m_playing = false;
    m_recording = false;
    m_playLevel = 0;
    m_recordLevel = 0;
    m_playDrainCarry = 0;
    m_recordFillCarry = 0;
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
    return pipeIndex < 3 ? UsbResult::Success : UsbResult::Error;
}

UsbResult EmulatedDevice::submitBulk(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return UsbResult::NoDevice;
    if (m_release.load() == kReleaseLoader)
        return UsbResult::Error; // no pipes before the firmware runs
    if (transfer.pipeIndex >= 3 || transfer.sink == nullptr || (transfer.buffer == nullptr && transfer.length > 0))
        return UsbResult::Error;
    transfer.actualLength = 0;
    switch (transfer.pipeIndex) {
    case kFpgaPipe:
        acceptFpgaImageLocked(transfer);
        break;
    case kPlayPipe:
        if (transfer.length % bulkPacketSize() != 0)
            m_checker.addViolation(0, 0, static_cast<std::uint16_t>(std::min<std::size_t>(transfer.length, 0xFFFF)),
                                   "play transfer is not a whole number of packets");
        m_pending[kPlayPipe].push_back(&transfer);
        servePlayLocked();
        break;
    default:
        m_pending[kRecordPipe].push_back(&transfer);
        serveRecordLocked();
        break;
    }
    return UsbResult::Success;
}

void EmulatedDevice::cancelBulk(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    for (auto& queue : m_pending) {
        const auto found = std::find(queue.begin(), queue.end(), &transfer);
        if (found != queue.end()) {
            queue.erase(found);
            completeLocked(transfer, UsbResult::Cancelled, 0);
            return;
        }
    }
}

void EmulatedDevice::acceptFpgaImageLocked(BulkTransfer& transfer)
{
    if (!m_configuring) {
        completeLocked(transfer, UsbResult::Stall, 0);
        return;
    }
    for (std::size_t i = 0; i < transfer.length; ++i)
        m_imageHash = (m_imageHash ^ transfer.buffer[i]) * kFnvPrime;
    m_imageBytes += transfer.length;
    completeLocked(transfer, UsbResult::Success, transfer.length);
}

void EmulatedDevice::servePlayLocked()
{
    auto& queue = m_pending[kPlayPipe];
    while (m_playing && !queue.empty()) {
        BulkTransfer& transfer = *queue.front();
        if (m_registers.word(reg::kFlashControl) & reg::kFlashWriteEnable) {
            queue.pop_front();
            programFlashLocked(transfer.buffer, transfer.length);
            completeLocked(transfer, UsbResult::Success, transfer.length);
            continue;
        }
        // Whole transfers only: the device NAKs until the FIFO has room for all of it.
        if (m_playLevel + transfer.length > m_config.playFifoSize)
            break;
        queue.pop_front();
        m_playLevel += transfer.length;
        m_playReceived += transfer.length;
        completeLocked(transfer, UsbResult::Success, transfer.length);
    }
}

void EmulatedDevice::programFlashLocked(const std::uint8_t* data, std::size_t length)
{
    if (!m_flashWriteOpen) {
        const std::uint32_t control = m_registers.word(reg::kFlashControl);
        const std::uint32_t imageLength = m_registers.word(reg::kFlashLength);
        // Without a length there is nothing to program, and the image is not erased for it.
        if (imageLength == 0)
            return;
        m_flashWriteImage = (control >> reg::kFlashWriteImageShift) & 3u;
        m_flashWriteLength = imageLength;
        m_flashWritten = 0;
        m_flash.beginWrite(m_flashWriteImage, m_flashWriteLength);
        m_registers.setWord(reg::kFlashStatus, m_registers.word(reg::kFlashStatus) & ~reg::kFlashWriteFinished);
        m_flashWriteOpen = true;
    }
    if (m_flashWritten >= m_flashWriteLength)
        return; // padding of the last transfer, or data after the image
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_flashWriteLength - m_flashWritten));
    // A missing image or one longer than the flash stores less, so the write never finishes.
    const std::size_t stored = m_flash.write(m_flashWriteImage, m_flashWritten, data, wanted);
    m_flashWritten += stored;
    m_registers.setWord(reg::kFlashProgress, clamp32(m_flashWritten));
    if (stored > 0 && m_flashWritten == m_flashWriteLength && !m_stallFlashWrite) {
        m_registers.setBits(reg::kFlashStatus, reg::kFlashWriteFinished);
        m_flash.finishWrite(m_flashWriteImage);
    }
}

void EmulatedDevice::serveFlashReadLocked()
{
    auto& queue = m_pending[kRecordPipe];
    const std::uint32_t control = m_registers.word(reg::kFlashControl);
    const unsigned image = (control >> reg::kFlashReadImageShift) & 3u;
    const std::uint64_t length = std::min<std::uint64_t>(m_registers.word(reg::kFlashLength), FlashImages::kImageCapacity);
    // The read-back ends with the transfer that holds the last image byte, padded with zeros;
    // after it the pipe NAKs until the next read reset.
    while (m_recording && !queue.empty() && m_flashReadPosition < length) {
        BulkTransfer& transfer = *queue.front();
        queue.pop_front();
        for (std::size_t i = 0; i < transfer.length; ++i) {
            const std::uint64_t position = m_flashReadPosition + i;
            std::uint8_t byte = position < length ? m_flash.byteAt(image, static_cast<std::size_t>(position)) : 0;
            if (m_corruptFlashOffset == position)
                byte = static_cast<std::uint8_t>(~byte);
            transfer.buffer[i] = byte;
        }
        m_flashReadPosition += transfer.length;
        completeLocked(transfer, UsbResult::Success, transfer.length);
    }
}

void EmulatedDevice::serveRecordLocked()
{
    if (m_registers.word(reg::kFlashControl) & reg::kFlashReadEnable) {
        serveFlashReadLocked();
        return;
    }
    m_generator.setTimeStamping((m_registers.word(reg::kCaptureControl) & reg::kTimeStamping) != 0);
    auto& queue = m_pending[kRecordPipe];
    while (m_recording && !queue.empty()) {
        BulkTransfer& transfer = *queue.front();
        std::size_t want = transfer.length;
        if (m_shortTransfers > 0)
            want = std::min(want, m_shortLength);
        if (m_recordLevel < want || want == 0)
            break;
        queue.pop_front();
        if (m_shortTransfers > 0)
            --m_shortTransfers;
        m_generator.produce(transfer.buffer, want);
        m_recordLevel -= want;
        m_recordDelivered += want;
        completeLocked(transfer, UsbResult::Success, want);
    }
}

void EmulatedDevice::completeLocked(BulkTransfer& transfer, UsbResult result, std::size_t actual)
{
    transfer.result = result;
    transfer.actualLength = actual;
    m_completions.push_back(&transfer);
    m_changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Device time

void EmulatedDevice::advance(std::chrono::nanoseconds duration)
{
    std::lock_guard clock(m_clockMutex);
    while (duration.count() > 0) {
        const std::chrono::nanoseconds step = std::min(duration, kStep);
        {
            std::lock_guard lock(m_mutex);
            if (m_unplugged)
                return;
            stepLocked(step);
        }
        waitIdle();
        duration -= step;
    }
}

void EmulatedDevice::stepLocked(std::chrono::nanoseconds step)
{
    if (m_registers.word(reg::kPlayControl) & reg::kRunning) {
        const std::uint64_t due = bytesIn(step, m_registers.word(reg::kOutputBitrate), m_playDrainCarry);
        if (due > m_playLevel)
            m_registers.setBits(reg::kStatus, reg::kStatusPlayUnderflow);
        const std::uint64_t drained = std::min(due, m_playLevel);
        m_playLevel -= drained;
        m_playDrained += drained;
        servePlayLocked();
    }
    if (m_registers.word(reg::kCaptureControl) & reg::kRunning) {
        m_generator.setTimeStamping((m_registers.word(reg::kCaptureControl) & reg::kTimeStamping) != 0);
        m_recordLevel += bytesIn(step, m_config.inputBitrate, m_recordFillCarry, m_generator.unitSize(),
                                 TsGenerator::kPacketSize);
        if (m_recordLevel > m_config.recordFifoSize) {
            // The oldest bytes are lost; what follows in the stream is a discontinuity, as on the board.
            m_generator.skip(m_recordLevel - m_config.recordFifoSize);
            m_recordLevel = m_config.recordFifoSize;
            m_registers.setBits(reg::kStatus, reg::kStatusRecordOverflow);
        }
    }
    serveRecordLocked();
}

void EmulatedDevice::startWallClock()
{
    if (m_wallClockRunning.exchange(true))
        return;
    m_wallClock = std::thread([this] { wallClockLoop(); });
}

void EmulatedDevice::stopWallClock()
{
    if (!m_wallClockRunning.exchange(false))
        return;
    m_wallClock.join();
}

void EmulatedDevice::wallClockLoop()
{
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
    m_changed.wait(lock, [this] { return m_completions.empty() && !m_workerBusy && !m_reenumeratePending; });
}

void EmulatedDevice::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_completions.empty() || m_reenumeratePending; });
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
        if (m_completions.empty())
            return;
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
// Observation and faults

std::vector<LoggedRequest> EmulatedDevice::requestLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::uint32_t EmulatedDevice::registerWord(unsigned index)
{
    std::lock_guard lock(m_mutex);
    refreshDynamicWordsLocked();
    return m_registers.word(index);
}

bool EmulatedDevice::fpgaConfigured() const
{
    std::lock_guard lock(m_mutex);
    return m_configured;
}

std::uint64_t EmulatedDevice::personality() const
{
    std::lock_guard lock(m_mutex);
    return m_personality;
}

bool EmulatedDevice::playing() const
{
    std::lock_guard lock(m_mutex);
    return m_playing;
}

bool EmulatedDevice::recording() const
{
    std::lock_guard lock(m_mutex);
    return m_recording;
}

std::uint64_t EmulatedDevice::playBytesReceived() const
{
    std::lock_guard lock(m_mutex);
    return m_playReceived;
}

std::uint64_t EmulatedDevice::playBytesDrained() const
{
    std::lock_guard lock(m_mutex);
    return m_playDrained;
}

std::uint64_t EmulatedDevice::recordBytesDelivered() const
{
    std::lock_guard lock(m_mutex);
    return m_recordDelivered;
}

std::size_t EmulatedDevice::pendingTransfers(unsigned pipeIndex) const
{
    std::lock_guard lock(m_mutex);
    return pipeIndex < 3 ? m_pending[pipeIndex].size() : 0;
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

void EmulatedDevice::stallFlashWrite(bool stall)
{
    std::lock_guard lock(m_mutex);
    m_stallFlashWrite = stall;
}

void EmulatedDevice::corruptFlashReadback(std::optional<std::uint64_t> offset)
{
    std::lock_guard lock(m_mutex);
    m_corruptFlashOffset = offset;
}

void EmulatedDevice::injectControlFault(std::uint8_t request, UsbResult result, unsigned count)
{
    std::lock_guard lock(m_mutex);
    for (unsigned i = 0; i < count; ++i)
        m_controlFaults[request].push_back(result);
}

void EmulatedDevice::holdControlRequests(std::uint8_t request)
{
    std::lock_guard lock(m_mutex);
    m_heldRequests.insert(request);
}

void EmulatedDevice::releaseControlRequests()
{
    std::unique_lock lock(m_mutex);
    m_heldRequests.clear();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_requestsInHold == 0; });
}

void EmulatedDevice::refusePlayStart(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refusePlay = refuse;
}

void EmulatedDevice::refuseRecordStart(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseRecord = refuse;
}

void EmulatedDevice::refuseFpgaAddress(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseAddress = refuse;
}

void EmulatedDevice::refuseFpgaConfig(unsigned attempts)
{
    std::lock_guard lock(m_mutex);
    m_fpgaRefusals = attempts;
}

void EmulatedDevice::failEepromReads(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failEepromReads = fail;
}

void EmulatedDevice::failRegisterWrites(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failRegisterWrites = fail;
}

void EmulatedDevice::failRegisterReads(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failRegisterReads = fail;
}

void EmulatedDevice::injectShortRecordTransfers(unsigned count, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    m_shortTransfers = count;
    m_shortLength = std::max<std::size_t>(length, 1); // an empty transfer would never end
}

void EmulatedDevice::injectInputErrors(std::uint32_t dataErrors, std::uint32_t syncErrors)
{
    std::lock_guard lock(m_mutex);
    m_registers.setWord(reg::kDataErrors, m_registers.word(reg::kDataErrors) + dataErrors);
    m_registers.setWord(reg::kSyncErrors, m_registers.word(reg::kSyncErrors) + syncErrors);
}

void EmulatedDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return;
    m_unplugged = true;
    m_reenumeratePending = false; // a board that is gone does not come back on its own
    m_changed.notify_all();       // requests in a hold end
    m_playing = false;
    m_recording = false;
    for (auto& queue : m_pending) {
        for (BulkTransfer* transfer : queue)
            completeLocked(*transfer, UsbResult::NoDevice, 0);
        queue.clear();
    }
}

bool EmulatedDevice::unplugged() const
{
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

} // namespace qvusb::emu
