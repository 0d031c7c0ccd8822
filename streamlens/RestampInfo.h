#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/Relaxed.h"

#include <cstdint>

// Per-PID PCR restamp chain.
class STREAMLENS_API CPCRInfo {
public:
    virtual ~CPCRInfo() = default;

    void SetFirstPCRforPid() { m_first = 0; }
    void ClearFirstPCRforPid() { m_first = 1; }
    int IsFirstPCRforPid() const { return m_first; }
    void SetLastPCR(std::uint64_t pcr) { m_lastPcr = pcr; }
    std::uint64_t GetLastPCR() const { return m_lastPcr; }
    void SetLastChangedPCR(std::uint64_t pcr) { m_lastChangedPcr = pcr; }
    std::uint64_t GetLastChangedPCR() const { return m_lastChangedPcr; }
    void SetLastPacketCount(std::uint64_t count) { m_lastPacketCount = count; }
    std::uint64_t GetLastPacketCnt() const { return m_lastPacketCount; }
    void SetLastByteRate(double rate) { m_lastByteRate = rate; }
    double GetLastByteRate() const { return m_lastByteRate; }

private:
    int m_first = 1;
    std::uint64_t m_lastPcr = 0;
    std::uint64_t m_lastChangedPcr = 0;
    std::uint64_t m_lastPacketCount = 0;
    double m_lastByteRate = 0;
};

// PTS/DTS offset of one PID list, in 90 kHz ticks.
class STREAMLENS_API CPTSDTSInfo {
public:
    virtual ~CPTSDTSInfo() = default;

    void SetOffset(std::int64_t offset) { m_offset = offset; }
    std::int64_t GetOffset() const { return m_offset; }
    // Wraps rather than overflowing: time stamps use the offset modulo 2^33 anyway.
    std::int64_t IncrementOffset(std::int64_t add)
    {
        m_offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(m_offset) + static_cast<std::uint64_t>(add));
        return m_offset;
    }
    // Held in 64 bits: a seek hours into a long file still gives the right offset at the next loop.
    void SetNextPTSDTSAdd(std::int64_t add) { m_nextAdd = add; }
    std::int64_t GetAddPTSDTSOffset()
    {
        const std::int64_t add = m_nextAdd;
        m_nextAdd = 0;
        return add;
    }

private:
    std::int64_t m_offset = 0;
    std::int64_t m_nextAdd = 0;
};

// TDT/TOT restamp state of one PID list; times in seconds since the epoch (UTC).
class STREAMLENS_API CTOTTDTInfo {
public:
    virtual ~CTOTTDTInfo() = default;

    void SetOffset(std::int64_t offset) { m_offset = offset; }
    std::int64_t GetOffset() const { return m_offset; }
    void SetFirstValue(std::int64_t v) { m_firstValue = v; }
    std::int64_t GetFirstValue() const { return m_firstValue; }
    void SetCurrentValue(std::int64_t v) { m_currentValue = v; }
    std::int64_t GetCurrentValue() const { return m_currentValue; }
    void SetMode(int mode) { m_mode = mode; }
    int GetMode() const { return m_mode; }

private:
    streamlens::Relaxed<std::int64_t> m_offset;
    std::int64_t m_firstValue = 0;
    streamlens::Relaxed<std::int64_t> m_currentValue;
    streamlens::Relaxed<int> m_mode;
};

// Per-PID continuity state: the incoming counter for the check, the written one for the restamp.
class STREAMLENS_API CContCntInfo {
public:
    virtual ~CContCntInfo() = default;

    void SetFirstContCount(int hasPrevious) { m_hasPrevious = hasPrevious; }
    int IsFirstContCount() const { return m_hasPrevious; }
    void SetLastContCount(std::uint8_t cc) { m_last = cc; }
    std::uint8_t GetLastContCount() const { return m_last; }
    void SetLastChangedContCount(std::uint8_t cc) { m_changed = cc; }
    std::uint8_t GetLastChangedContCount() const { return m_changed; }
    std::uint8_t IncrementLastChangedContCount() { return ++m_changed; }

private:
    int m_hasPrevious = 0;
    std::uint8_t m_last = 0;
    std::uint8_t m_changed = 0;
};
