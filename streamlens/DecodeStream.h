#pragma once

#include "streamlens/DecodePacket.h"
#include "streamlens/ErrorInsertion.h"
#include "streamlens/Base/Export.h"
#include "streamlens/Relaxed.h"
#include "streamlens/Views.h"

#include <cstdint>

// Front door of the analysis: finds the transport packets in the caller's blocks, keeps the blocks
// aligned on whole packets and hands every packet, in place, to the packet decoder. The caller's
// buffer holds the analysed, restamped and possibly damaged stream afterwards.
//
// Block protocol: the caller keeps `reserve` free bytes (at least one packet) in front of each
// block it reads, calls InsertStreamData(data = buffer + reserve, length, reserve), uses the
// returned range, then CopyStreamData(buffer, reserve, buffer) so that the held-back partial packet
// lies right before the next block.
class STREAMLENS_API CDecodeStream {
public:
    CDecodeStream();
    virtual ~CDecodeStream();
    CDecodeStream(const CDecodeStream&) = delete;
    CDecodeStream& operator=(const CDecodeStream&) = delete;

    void SetPidTree(CTreeCtrl* tree);
    void SetProgTree(CTreeCtrl* tree);
    void ResetListData(int prog, int pid);
    void UpdateDisplay(int prog, int pid);

    void ResetStreamData();
    void ResetEndByteCount() { m_tailLength = 0; }
    int InsertStreamData(std::uint8_t*& data, long& length, long reserve);
    int CopyStreamData(std::uint8_t* buffer, long reserve, std::uint8_t* bufferStart);
    int CopyRemaningStreamDataToBuffer(std::uint8_t* data, long length, std::uint8_t* target, long targetLength);
    int LocateFirstPacketInData(const std::uint8_t* data, long length, int& reference);
    int LocateLastPacketInData(const std::uint8_t* data, long length, int packetSize);

    int GetFirstSyncPost() const { return m_firstSyncPosition; }
    int GetPacketSize() const { return m_packetSize; }
    int getTransportPacketLength() const { return m_transportLength; }
    int GetHasTimeStampInfo() const { return m_hasTimeStamp; }
    int GetSyncLoss() const { return m_syncLoss; }
    int getTailLength() const { return m_tailLength; }
    CDecodePacket& GetPacketDecoder() { return m_packetDecoder; }
    const CDecodePacket& GetPacketDecoder() const { return m_packetDecoder; }

    double GetBitRate() const;
    int FoundPCR() const;
    // Bitrate measurements that failed since the PID list was made; GetBitRate keeps the last good one.
    std::uint32_t bitrateFailureCount() const;

    // Restamping
    void SetRestampBitrate(double bitrate);
    void EnablePCRRestamp(int on);
    void EnablePTSDTSRestamp(int on);
    void EnableTOTTDTRestamp(int on);
    void EnableContRestamp(int on);
    void SetTimeMode(int mode);
    void SetTimeOffset(std::int64_t seconds);
    std::int64_t GetTotTdtTime() const;
    void ResetPCRRestamp();
    void ResetPTSDTSRestamp(std::int64_t bytes);
    void ResetFirstPCR();
    void SetLoop();

    // Error insertion
    void EnableErrorInserion(int enable) { m_errorInsertion.EnableErrorInserion(enable); }
    void SetErrorInsertion(int mode, std::int64_t distance, std::int64_t count)
    {
        m_errorInsertion.SetErrorInsertion(mode, distance, count, m_packetSize);
    }
    const CErrorInsertion& getErrorInsertion() const { return m_errorInsertion; }

    // PID filter selection
    void SetPidFilter(int pid, int selected);
    int IsPidKnown(int pid, int& selected) const;
    int ShowPidFilterInfo(CListCtrl* list) const;

    static const char* GetAnalyzerVersion();
    static const char* GetAnalyzerLocation();

private:
    int tailSearch(const std::uint8_t* data, long length);
    int decodeBlock(std::uint8_t* data, long length);
    void loseSync();

    int m_resyncPending = 1;
    std::uint8_t* m_tail = nullptr;
    // What the getters report is written by the thread that feeds blocks and read by the display.
    streamlens::Relaxed<int> m_packetSize{0};
    streamlens::Relaxed<int> m_transportLength{0};
    streamlens::Relaxed<int> m_hasTimeStamp{0};
    streamlens::Relaxed<int> m_syncLoss{0};
    int m_syncTrouble = 0;
    streamlens::Relaxed<int> m_firstSyncPosition{0};
    streamlens::Relaxed<int> m_tailLength{0};
    CDecodePacket m_packetDecoder;
    CErrorInsertion m_errorInsertion;
};
