#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/Relaxed.h"

#include <cstdint>
#include <mutex>
#include <string>

// What the PID classification says of a PID. Kept as a small code per packet; the text is made
// only when the display asks.
enum class StreamDescriptorKind : std::uint8_t {
    None,  // no packet classified yet: empty text
    Pat,
    Cat,
    Nit,
    Sdt,
    Eit,
    Rst,
    TotTdt,
    Mip,
    Stuffing,
    Pmt,
    Pcr,
    Program,
    UnknownPid,
    Custom,  // a text given through SetStreamDescriptor
};

STREAMLENS_API const char* streamDescriptorText(StreamDescriptorKind kind);

// Everything the list knows of one PID. Numbers are written by the analysis thread and read by
// the display thread without locking; texts are copied under the owning list's lock.
class STREAMLENS_API CPidInfo {
public:
    CPidInfo() = default;
    virtual ~CPidInfo() = default;
    CPidInfo(const CPidInfo&) = delete;
    CPidInfo& operator=(const CPidInfo&) = delete;

    void SetLockObj(std::mutex* lock) { m_lock = lock; }

    std::uint64_t GetPacketCount() const { return m_packetCount.get(); }
    void SetPacketCount(std::uint32_t v) { m_packetCount = v; }
    void IncrementPacketCount() { m_packetCount.increment(); }
    std::uint64_t GetPcrPacketCount() const { return m_pcrCount.get(); }
    void SetPcrPacketCount(std::uint32_t v) { m_pcrCount = v; }
    void IncrementPCRCount() { m_pcrCount.increment(); }
    void ResetCount()
    {
        m_packetCount = 0;
        m_pcrCount = 0;
    }

    std::uint32_t GetErrorFlagCnt() const { return m_errorFlagCount; }
    void IncrementErrorFlagCnt() { m_errorFlagCount.increment(); }
    std::uint32_t GetContErrorCnt() const { return m_contErrorCount; }
    void IncrementContErrorCnt() { m_contErrorCount.increment(); }
    std::uint32_t GetCRCErrorCnt() const { return m_crcErrorCount; }
    void IncrementCRCErrorCnt() { m_crcErrorCount.increment(); }
    void ResetErrorCnt()
    {
        m_errorFlagCount = 0;
        m_contErrorCount = 0;
        m_crcErrorCount = 0;
    }
    // Bitrate measurements that failed at a PCR of this PID while it was the reference.
    std::uint32_t bitrateFailureCount() const { return m_bitrateFailureCount; }
    void incrementBitrateFailures() { m_bitrateFailureCount.increment(); }

    double GetBitrate() const { return m_bitrate; }
    void SetBitrate(double v) { m_bitrate = v; }
    double GetPCRRate() const { return m_pcrRate; }
    void SetPCRRate(double v) { m_pcrRate = v; }

    unsigned GetScramble() const { return m_scramble; }
    void SetScramble(unsigned v) { m_scramble = v; }
    unsigned GetStreamId() const { return m_streamId; }
    void SetStreamId(unsigned v) { m_streamId = v; }
    unsigned GetStreamType() const { return m_streamType; }
    void SetStreamType(unsigned v) { m_streamType = v; }

    StreamDescriptorKind getStreamDescriptorKind() const { return m_descriptorKind; }
    void setStreamDescriptorKind(StreamDescriptorKind kind) { m_descriptorKind = kind; }
    std::string GetStreamDescriptor() const;
    void SetStreamDescriptor(const std::string& text);

    std::string GetStreamIso639Language() const;
    void SetStreamIso639Language(const std::string& text);
    std::string GetInfoString() const;
    void SetInfoString(const std::string& text);

private:
    std::mutex* m_lock = nullptr;
    streamlens::Relaxed<std::uint32_t> m_packetCount;
    streamlens::Relaxed<std::uint32_t> m_pcrCount;
    streamlens::Relaxed<std::uint32_t> m_errorFlagCount;
    streamlens::Relaxed<std::uint32_t> m_contErrorCount;
    streamlens::Relaxed<std::uint32_t> m_crcErrorCount;
    streamlens::Relaxed<std::uint32_t> m_bitrateFailureCount;
    streamlens::Relaxed<double> m_bitrate;
    streamlens::Relaxed<double> m_pcrRate;
    streamlens::Relaxed<unsigned> m_scramble;
    streamlens::Relaxed<unsigned> m_streamId;
    streamlens::Relaxed<unsigned> m_streamType;
    streamlens::Relaxed<StreamDescriptorKind> m_descriptorKind{StreamDescriptorKind::None};
    std::string m_customDescriptor;
    std::string m_language;
    std::string m_infoText;
};
