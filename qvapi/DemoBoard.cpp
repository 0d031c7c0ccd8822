/*
 * Simulates a board with an in-memory register record and a millisecond clock instead of a device.
 * The constructor fills the record. StartRecording and StartPlaying take a rate and packet size
 * from record words and reset their counters. GetRecordPacket hands out the bytes the elapsed time
 * has earned. SendPlayPacket raises a FIFO level that QVDemoBoardPoll lowers by elapsed time, and
 * publishPlayLevel mirrors that level into a register word. Each method that takes both locks
 * takes the record lock first, within a ten-second wait, then the simulation mutex.
 */
#include "qvapi/DemoBoard.h"

#include "qvapi/AlpsTDHD1Demo.h"
#include "qvapi/QvSourceRCDemo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using namespace qvapi;

constexpr const char* kDemoName = "QV Demo Device";
// Reported as the programming file by both the FPGA and the controller update getters.
constexpr const char* kDemoUpdateFile = "DemoFile.qvxpof";
// Same wait as a device channel: long enough for any register transfer of another thread.
constexpr std::chrono::milliseconds kRecordLockWait{10000};
// kConfigMaximumRate is tested in both the record configuration word and the play configuration
// word.
constexpr std::uint32_t kPlayConfigRunning = 1u << 31;
constexpr std::uint32_t kPlayConfigUseOutputBitrate = 1u << 8;
constexpr std::uint32_t kPlayConfigUseFileBitrate = 1u << 0;
constexpr std::uint32_t kConfigMaximumRate = 1u << 1;
// Bit of the status word that switches recording from 188-byte to 204-byte packets.
constexpr std::uint32_t kStatusPacket204 = 1u << 0;
// Record deliveries are whole multiples of this; with fewer bytes pending, a call returns none.
constexpr std::size_t kRecordGranule = 512;
// The most bytes GetFifoStatus zeroes, whatever capacity the caller offers.
constexpr std::uint32_t kFifoStatusBytes = 24;

_QVDEVICEINFO makeDemoInfo()
{
    _QVDEVICEINFO info{};
    info.deviceType = QVDEMO;
    info.boardInfo = 1;
    info.caps2 = 1;
    info.caps3 = 1;
    info.caps4[3] = 1;
    info.terrestrial = 1; // DVB-T/H, answered by the simulated source
    // strlen leaves out the terminator; the bytes after the name stay zero from info{}.
    std::memcpy(info.displayName, kDemoName, std::strlen(kDemoName));
    info.release = 2;
    info.bus = kBusUsb;
    setSerialNumber(info, -1);
    info.location.hostController = 255;
    return info;
}

std::array<std::uint8_t, CQVDemoBoard::kDemoPacketSize> makeDemoPacket()
{
    // Zero everywhere but the header and the text; a 188-byte recording cycles through only its
    // first 188 bytes.
    std::array<std::uint8_t, CQVDemoBoard::kDemoPacketSize> packet{};
    // Null packet: PID 0x1FFF, payload only, continuity counter 0; the text marks it as ours.
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    std::memcpy(packet.data() + 10, "QVDEMO", 6);
    return packet;
}

// Static storage, so the pointer handed to the base constructor stays valid for the whole program.
const _SBoardOpenParams kDemoParams{kDemoName, -1};

// Bytes that `rate` bit/s move in `elapsedMs`; 64 bits hold days at the highest rate.
std::uint64_t bytesDue(std::uint64_t elapsedMs, std::uint64_t rate)
{
    // Multiplying before dividing keeps fractions of a second: 1500 ms at 8000000 bit/s gives
    // 1500000 bytes, and any remainder is cut off.
    return elapsedMs * rate / 8000;
}

} // namespace

const _QVDEVICEINFO& CQVDemoBoard::demoDeviceInfo()
{
    // A function-local static, built once even when the first callers arrive concurrently.
    static const _QVDEVICEINFO info = makeDemoInfo();
    return info;
}

const std::array<std::uint8_t, CQVDemoBoard::kDemoPacketSize>& CQVDemoBoard::demoPacket()
{
    static const auto packet = makeDemoPacket();
    return packet;
}

CQVDemoBoard::CQVDemoBoard()
    : CQVBoard(&kDemoParams, &demoDeviceInfo()), m_tuner(std::make_unique<CAlpsTDHD1Demo>()),
      m_modulator(std::make_unique<CQvSourceRCDemo>())
{
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    // Words below kWrittenWordCount get their defaults first; the demo values and the zeroed
    // counters from kWordDataErrors through kWordAudioChans then overwrite theirs.
    for (unsigned word = 0; word < kWrittenWordCount; ++word)
        m_registry.words[word] = kRegisterDefaults[word];
    m_registry.words[kWordStatusError] = kDemoStatus;
    m_registry.words[kWordBitrateByteCount] = kDemoByteCount;
    m_registry.words[kWordBitrateInterval] = kDemoInterval;
    for (unsigned word = kWordDataErrors; word <= kWordAudioChans; ++word)
        m_registry.words[word] = 0;
    m_registry.words[kWordPidTableSize] = kDemoPidTableSize;
}

CQVDemoBoard::~CQVDemoBoard() = default;

std::uint64_t CQVDemoBoard::nowMs() const
{
    using namespace std::chrono;
    // A steady clock, so a change of the wall clock cannot move elapsed times.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

BOOL CQVDemoBoard::ResetDevice() { return TRUE; }

BOOL CQVDemoBoard::IsFPGAUpToDate(_FPGAModeEnum) { return TRUE; }

BOOL CQVDemoBoard::StartRecording()
{
    // Asked before any lock: the base reads the record under the record lock itself.
    const std::uint32_t inputRate = GetRawInputBitrate();
    const std::uint64_t now = nowMs();
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    // If the record lock is not obtained within the wait, nothing changes and the start fails.
    if (!record.owns_lock())
        return FALSE;
    const std::uint32_t recordConfig = m_registry.words[kWordRecordConfig];
    const std::uint32_t status = m_registry.words[kWordStatusError];
    const std::lock_guard simulation(m_simulationMutex);
    // kConfigMaximumRate in the record configuration overrides the input bitrate.
    m_rate = (recordConfig & kConfigMaximumRate) ? kMaximumRate : inputRate;
    m_recordPacketSize = (status & kStatusPacket204) ? 204 : 188;
    // Counting restarts from this moment, so bytes due before the start are never delivered.
    m_packetPosition = 0;
    m_recordDelivered = 0;
    m_recordStartMs = now;
    m_recordStarted = true;
    return TRUE;
}

BOOL CQVDemoBoard::StopRecording() { return TRUE; }

BOOL CQVDemoBoard::GetRecordPacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length)
{
    // A null length gets nothing and still succeeds; a null buffer gets length 0.
    if (!length)
        return TRUE;
    *length = 0;
    if (!buffer)
        return TRUE;
    // Only the simulation mutex is taken here, not the record lock.
    const std::uint64_t now = nowMs();
    const std::lock_guard simulation(m_simulationMutex);
    if (!m_recordStarted)
        return TRUE;
    // std::min keeps the difference at zero when the start lies after now, instead of wrapping
    // around.
    const std::uint64_t due = bytesDue(now - std::min(now, m_recordStartMs), m_rate);
    const std::uint64_t pending = due > m_recordDelivered ? due - m_recordDelivered : 0;
    // Example: 1000 bytes pending and a capacity of 4096 grant 512; the other 488 stay pending for
    // the next call.
    const std::uint64_t granted = std::min<std::uint64_t>(pending, capacity) / kRecordGranule * kRecordGranule;
    const auto& packet = demoPacket();
    for (std::uint64_t i = 0; i < granted; ++i) {
        // m_packetPosition carries over between calls, so consecutive deliveries continue the same
        // packet sequence.
        buffer[i] = packet[m_packetPosition];
        if (++m_packetPosition >= m_recordPacketSize)
            m_packetPosition = 0;
    }
    m_recordDelivered += granted;
    *length = static_cast<std::uint32_t>(granted);
    return TRUE;
}

BOOL CQVDemoBoard::GetRecordPacketDirect(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length)
{
    // The qualified call skips virtual dispatch, so an override of GetRecordPacket in a derived
    // class is not used here.
    return CQVDemoBoard::GetRecordPacket(buffer, capacity, length);
}

BOOL CQVDemoBoard::StartPlaying()
{
    const std::uint64_t now = nowMs();
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    if (!record.owns_lock())
        return FALSE;
    const std::uint32_t playConfig = m_registry.words[kWordPlayConfig];
    const std::lock_guard simulation(m_simulationMutex);
    // The output bitrate bit wins over the file bitrate bit, which wins over the maximum-rate bit.
    if (playConfig & kPlayConfigUseOutputBitrate)
        m_rate = m_registry.words[kWordOutputBitrate];
    else if (playConfig & kPlayConfigUseFileBitrate)
        m_rate = m_registry.words[kWordOutputFileBitrate];
    else if (playConfig & kConfigMaximumRate)
        m_rate = kMaximumRate;
    // A fresh start drains from an empty FIFO with an elapsed time of zero, and the published
    // level shows it empty.
    m_playLevel = 0;
    m_playDrained = 0;
    m_playStartMs = now;
    publishPlayLevel();
    return TRUE;
}

BOOL CQVDemoBoard::StopPlaying()
{
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    if (!record.owns_lock())
        return FALSE;
    const std::lock_guard simulation(m_simulationMutex);
    // Only the level is emptied; rate, drained count and start time stay until the next
    // StartPlaying.
    m_playLevel = 0;
    publishPlayLevel();
    return TRUE;
}

// The data is not kept: only its length counts toward the level.
BOOL CQVDemoBoard::SendPlayPacket(const std::uint8_t*, std::uint32_t length)
{
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    if (!record.owns_lock())
        return FALSE;
    const std::lock_guard simulation(m_simulationMutex);
    // Compared in 64 bits: a huge length must not wrap into a small level.
    if (std::uint64_t{m_playLevel} + length > kPlayFifoLimit)
        return FALSE;
    // A length that would pass kPlayFifoLimit is refused whole; filling up to exactly the limit is
    // accepted.
    m_playLevel += length;
    publishPlayLevel();
    return TRUE;
}

BOOL CQVDemoBoard::SendPlayPacketDirect(const std::uint8_t* data, std::uint32_t length)
{
    // The qualified call skips virtual dispatch, so an override of SendPlayPacket in a derived
    // class is not used here.
    return CQVDemoBoard::SendPlayPacket(data, length);
}

void CQVDemoBoard::QVDemoBoardPoll()
{
    const std::uint64_t now = nowMs();
    std::unique_lock record(m_registryMutex, kRecordLockWait);
    if (!record.owns_lock())
        return;
    // Draining happens only while the running bit of the play configuration word is set; otherwise
    // the level stays.
    if (!(m_registry.words[kWordPlayConfig] & kPlayConfigRunning))
        return;
    const std::lock_guard simulation(m_simulationMutex);
    const std::uint64_t due = bytesDue(now - std::min(now, m_playStartMs), m_rate);
    // A rate lowered since the start can put the drained count ahead of what is due.
    const std::uint64_t owed = due > m_playDrained ? due - m_playDrained : 0;
    // Example: 8000000 bit/s and 500 ms since the start make 500000 bytes due; with 400000 drained
    // and a level of 60000, all 60000 drain. Bytes owed while the FIFO was empty stay owed and
    // drain as soon as data arrives.
    const auto drain = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_playLevel, owed));
    m_playLevel -= drain;
    m_playDrained += drain;
    publishPlayLevel();
}

void CQVDemoBoard::publishPlayLevel()
{
    m_registry.words[kWordPlayFifoUsage] = m_playLevel;
}

BOOL CQVDemoBoard::DvbSource(std::uint32_t command, void* record)
{
    if (command == kSourceStatusCommand) {
        if (record) {
            auto* bytes = static_cast<std::uint8_t*>(record);
            const std::uint32_t locked = 1;
            // Byte 0 gets the 32-bit value 1 and bytes 8 and 16 get the two doubles; bytes 4 to 7
            // keep what the caller had there, and the record must hold 24 bytes.
            const double first = 23.4;
            const double second = 4.65;
            std::memcpy(bytes, &locked, sizeof locked);
            std::memcpy(bytes + 8, &first, sizeof first);
            std::memcpy(bytes + 16, &second, sizeof second);
        }
        return TRUE;
    }
    // Each answers what it knows; the station's pages always get TRUE from the demo.
    m_tuner->command(command, record);
    m_modulator->command(command, record);
    return TRUE;
}

BOOL CQVDemoBoard::IsUsbDeviceHighSpeed() { return TRUE; }

BOOL CQVDemoBoard::GetFifoStatus(std::uint32_t* status, std::uint32_t capacityBytes, std::uint32_t* length)
{
    // capacityBytes counts bytes, not words: a capacity of 16 zeroes 16 bytes and reports length
    // 16, while a null status reports 0.
    const std::uint32_t filled = status ? std::min(capacityBytes, kFifoStatusBytes) : 0;
    if (filled > 0)
        std::memset(status, 0, filled);
    if (length)
        *length = filled;
    return TRUE;
}

BOOL CQVDemoBoard::ResetPlayFifo() { return TRUE; }

BOOL CQVDemoBoard::GetDeviceEnable() { return TRUE; }

BOOL CQVDemoBoard::IsUSBFPGAProgrammed() { return TRUE; }

BOOL CQVDemoBoard::GetEEpromData(std::uint8_t*, std::uint16_t, std::uint32_t*) { return TRUE; }

BOOL CQVDemoBoard::WriteEEpromData(const std::uint8_t*, std::uint16_t, std::uint32_t*) { return TRUE; }

BOOL CQVDemoBoard::GetPrivateEEpromData(std::uint8_t*, std::uint16_t, std::uint32_t*, std::uint16_t)
{
    return TRUE;
}

BOOL CQVDemoBoard::WritePrivateEEpromData(const std::uint8_t*, std::uint16_t, std::uint32_t*, std::uint16_t)
{
    return TRUE;
}

// The FPGA update methods report one image, always up to date, and every update finished at 100
// percent at once.
int CQVDemoBoard::FpgaUpdateGetNum() { return 1; }

BOOL CQVDemoBoard::FpgaUpdateCheckVersion(int, BOOL* upToDate)
{
    if (upToDate)
        *upToDate = TRUE;
    return TRUE;
}

void CQVDemoBoard::FpgaUpdateSetNum(int) {}

BOOL CQVDemoBoard::FpgaUpdateProgFileValid() { return TRUE; }

const char* CQVDemoBoard::FpgaUpdateGetProgFilename() { return kDemoUpdateFile; }

void CQVDemoBoard::FpgaUpdateReset() {}

BOOL CQVDemoBoard::FpgaUpdateProg() { return TRUE; }

void CQVDemoBoard::FpgaUpdateProgBreak() {}

int CQVDemoBoard::FpgaUpdateGetProgress() { return 100; }

_EUpdateStat CQVDemoBoard::FpgaUpdateGetStat() { return UPDATE_STAT_FINISHED; }

// The controller update likewise reports itself up to date and finished.
BOOL CQVDemoBoard::SAFirmUpdateCheckVersion(BOOL* upToDate)
{
    if (upToDate)
        *upToDate = TRUE;
    return TRUE;
}

BOOL CQVDemoBoard::SAFirmUpdateProgFileValid() { return TRUE; }

const char* CQVDemoBoard::SAFirmUpdateGetProgFilename() { return kDemoUpdateFile; }

BOOL CQVDemoBoard::SAFirmUpdateProg() { return TRUE; }

void CQVDemoBoard::SAFirmUpdateProgBreak() {}

int CQVDemoBoard::SAFirmUpdateGetProgress() { return 100; }

_EUpdateStat CQVDemoBoard::SAFirmUpdateGetStat() { return UPDATE_STAT_FINISHED; }

BOOL CQVDemoBoard::Ping() { return TRUE; }

// All three accept and ignore their arguments; demoGetValue writes nothing into value.
BOOL CQVDemoBoard::demoOption(std::uint32_t) { return TRUE; }

BOOL CQVDemoBoard::demoSetValue(std::uint32_t, const void*, std::uint32_t) { return TRUE; }

BOOL CQVDemoBoard::demoGetValue(std::uint32_t, void*, std::uint32_t) { return TRUE; }
