#pragma once

#include "streamlens/Export.h"
#include "streamlens/PidInfo.h"
#include "streamlens/Relaxed.h"
#include "streamlens/RestampInfo.h"
#include "streamlens/TsPacket.h"
#include "streamlens/Views.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum PID_Type { PID_TYPE_NONE = 0, PID_TYPE_TELETEXT = 1, PID_TYPE_AC3 = 2 };

// Bits of the per-PID flag word.
inline constexpr std::uint32_t kPidFlagStreamTypes = 0x00FF;
inline constexpr std::uint32_t kPidFlagPcr = 1u << 8;
inline constexpr std::uint32_t kPidFlagTeletext = 1u << 9;
inline constexpr std::uint32_t kPidFlagAc3 = 1u << 10;
inline constexpr std::uint32_t kPidFlagSi = 1u << 13;
inline constexpr std::uint32_t kPidFlagPmt = 1u << 14;
inline constexpr std::uint32_t kPidFlagKnown = 1u << 15;

inline constexpr int kSectionBufferSize = 4096;

// Assembly of one PID's section across packets.
class STREAMLENS_API PidData {
public:
    std::unique_ptr<std::uint8_t[]> buffer;
    int expectedLength = 0;  // bytes from the pointer field to the section end
    int receivedLength = 0;
    int pending = 0;
};

// Selection flag of one PID for the recorder's PID filter.
class STREAMLENS_API CPidFilerList {
public:
    int selected = 0;
};

// Tree items of one PID in the PID tree.
class STREAMLENS_API CPidListTreePosition {
public:
    TreeItem node = kNoTreeItem;
    TreeItem bitrateLine = kNoTreeItem;
    TreeItem pcrLine = kNoTreeItem;
    TreeItem scrambleLine = kNoTreeItem;
    TreeItem infoLine = kNoTreeItem;
    TreeItem errorFlagLine = kNoTreeItem;
    TreeItem continuityLine = kNoTreeItem;
    TreeItem crcLine = kNoTreeItem;
    TreeItem bitrateFailureLine = kNoTreeItem;
};

// Tree items of one PID as a stream in the program tree.
class STREAMLENS_API CProgramListTreePosition {
public:
    TreeItem node = kNoTreeItem;
    TreeItem pidLine = kNoTreeItem;
    TreeItem languageLine = kNoTreeItem;
    TreeItem bitrateLine = kNoTreeItem;
    TreeItem streamTypeLine = kNoTreeItem;
    TreeItem streamIdLine = kNoTreeItem;
    TreeItem unused[3] = {kNoTreeItem, kNoTreeItem, kNoTreeItem};
};

// Everything known per PID, for all 8192 PIDs: PSI flags, counters, bitrates, PID filter
// selection, section assembly and restamp state.
class STREAMLENS_API CPID_List {
public:
    CPID_List();
    virtual ~CPID_List();
    CPID_List(const CPID_List&) = delete;
    CPID_List& operator=(const CPID_List&) = delete;

    // Flags
    void SetKnownPID(int pid, std::uint32_t value) { m_flags[pid].orWith(kPidFlagKnown | (value & 0x1FF)); }
    int IsKnownPID(int pid) const { return (m_flags[pid].get() & kPidFlagKnown) ? 1 : 0; }
    int IsSI(int pid) const { return (m_flags[pid].get() & kPidFlagSi) ? 1 : 0; }
    int IsPMT(int pid) const { return (m_flags[pid].get() & kPidFlagPmt) ? 1 : 0; }
    int IsPCR(int pid) const { return (m_flags[pid].get() & kPidFlagPcr) ? 1 : 0; }
    void SetSI(int pid) { m_flags[pid].orWith(kPidFlagSi); }
    void SetPMT(int pid, int programNumber);
    int GetProgramNumber(int pid) const { return m_programNumbers[pid]; }
    int GetStreamType(int pid) const { return static_cast<int>(m_flags[pid].get() & kPidFlagStreamTypes); }
    std::uint32_t GetFlags(int pid) const { return m_flags[pid].get(); }
    void SetPIDAC3Teletext(int pid, PID_Type type);
    PID_Type IsPIDAC3Teletext(int pid) const;
    void ClearAll();

    // Counters
    void IncTotalPcktCount() { m_totalPackets.increment(); }
    void IncPCRTotalPcktCount() { m_pcrPackets.increment(); }
    void IncPTSDTSTotalPcktCount() { m_ptsDtsPackets.increment(); }
    std::uint64_t GetTotalPcktCount() const { return m_totalPackets; }
    std::uint64_t GetPCRTotalPcktCount() const { return m_pcrPackets; }
    std::uint64_t GetPTSDTSTotalPcktCount() const { return m_ptsDtsPackets; }
    void SetPCRTotalPcktCount(std::uint64_t v) { m_pcrPackets = v; }
    void SetPTSDTSTotalPcktCount(std::uint64_t v) { m_ptsDtsPackets = v; }
    void IncPidPcktCount(int pid);
    void IncPcrPcktCount(int pid) { m_info[pid].IncrementPCRCount(); }
    void IncErrorFlagCount(int pid) { m_info[pid].IncrementErrorFlagCnt(); }
    void IncContErrorCount(int pid) { m_info[pid].IncrementContErrorCnt(); }
    void IncCRCErrorCount(int pid) { m_info[pid].IncrementCRCErrorCnt(); }
    CPidInfo& GetPidInfo(int pid) { return m_info[pid]; }
    const CPidInfo& GetPidInfo(int pid) const { return m_info[pid]; }

    // Section assembly
    void SetPidData(int pid, const std::uint8_t* data, int length, int expectedLength);
    int NeedPidData(int pid) const { return m_pidData[pid].pending; }
    // Appends payload bytes; returns 1 when the section is complete.
    int AddPidData(int pid, const std::uint8_t* data, int length);
    PidData& GetPidData(int pid) { return m_pidData[pid]; }
    void ClearPidData(int pid);

    // Bitrate measurement and PCR step
    // PCR of a packet: bitrate measurement, then the PCR restamp of the six bytes at pcrField at
    // the decoder's restamp bitrate.
    void PcrStep(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate);
    int CalculateBitrate(std::uint64_t pcr);
    void ClearBitrateVariables();
    // The last good measurement; 0 only until the first one succeeds.
    double GetBitRate() const { return m_bitrate; }
    // Measurements that failed (a reference PCR not above the first one) since the list was made.
    std::uint32_t bitrateFailureCount() const { return m_bitrateFailures; }
    int GetReferencePid() const { return m_referencePid; }
    void SetPacketSize(int size) { m_packetSize = size; }
    int GetPacketSize() const { return m_packetSize; }

    // Restamping
    void ClearFirstPCRValue();
    // Loop step: the PTS/DTS offset grows by add and by the duration of the pass just played.
    void CalculatePTSOffset(std::int64_t add);
    void ResetPCRRestamp();
    void SetRestampBitrate(double bitrate) { m_restampBitrate = bitrate; }
    double GetRestampBitrate() const { return m_restampBitrate; }
    void EnablePCRRestamp(int on) { m_pcrRestamp = on; }
    void EnablePTSDTSRestamp(int on) { m_ptsDtsRestamp = on; }
    void EnableTOTTDTRestamp(int on) { m_totTdtRestamp = on; }
    void EnableContRestamp(int on) { m_contRestamp = on; }
    int IsPCRRestamp() const { return m_pcrRestamp == 1; }
    int IsPTSDTSRestamp() const { return m_ptsDtsRestamp; }
    int IsTOTTDTRestamp() const { return m_totTdtRestamp; }
    int IsContRestamp() const { return m_contRestamp; }
    CPCRInfo& GetPCRInfo(int pid) { return m_pcrInfo[pid]; }
    CContCntInfo& GetContCntInfo(int pid) { return m_contInfo[pid]; }
    CPTSDTSInfo& GetPTSDTSInfo() { return m_ptsDtsInfo; }
    CTOTTDTInfo& GetTOTTDTInfo() { return m_totTdtInfo; }
    const CTOTTDTInfo& GetTOTTDTInfo() const { return m_totTdtInfo; }
    // Continuity check and rewrite for one packet of a PID other than 8191; returns 1 on an error.
    int ContinuityStep(int pid, streamlens::TsHeaderView header);

    // PID filter selection
    void SetSelectedPids(int pid, int value);
    void GetSelectedPids(int ignored, int* pids, int& count) const;
    int IsPidKnown(int pid, int& selected) const;
    int ShowPidFilterList(CListCtrl* list) const;

    // Display
    void SetPidTree(CTreeCtrl* tree);
    void UpdateTreeCtrl(CTreeCtrl* tree);
    CProgramListTreePosition& GetProgramTreePosition(int pid) { return m_programPositions[pid]; }
    std::mutex& GetLock() { return m_lock; }

    static std::string ScaleValue(double value, int option);

private:
    void restampPcr(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate);

    mutable std::mutex m_lock;
    streamlens::Relaxed<std::uint32_t> m_flags[kPidCount];
    CPidListTreePosition m_pidPositions[kPidCount];
    CProgramListTreePosition m_programPositions[kPidCount];
    CPidFilerList m_selected[kPidCount];
    int m_programNumbers[kPidCount] = {};
    PidData m_pidData[kPidCount];
    CPidInfo m_info[kPidCount];
    CPCRInfo m_pcrInfo[kPidCount];
    CContCntInfo m_contInfo[kPidCount];
    CPTSDTSInfo m_ptsDtsInfo;
    CTOTTDTInfo m_totTdtInfo;

    // PIDs that have had a packet, so the per-PID bitrate pass at every reference PCR visits only
    // those. Written and read by the analysis thread only.
    std::vector<std::uint16_t> m_seenPids;
    bool m_seen[kPidCount] = {};

    streamlens::Relaxed<double> m_bitrate;
    streamlens::Relaxed<std::uint32_t> m_bitrateFailures;
    streamlens::Relaxed<int> m_referencePid;
    std::uint64_t m_firstPcr = 0;
    std::uint64_t m_packetsAtFirstPcr = 0;
    streamlens::Relaxed<std::uint64_t> m_totalPackets;
    streamlens::Relaxed<std::uint64_t> m_pcrPackets;
    streamlens::Relaxed<std::uint64_t> m_ptsDtsPackets;
    double m_restampBitrate = 0;
    int m_packetSize = 188;
    int m_pcrRestamp = 0;
    int m_ptsDtsRestamp = 0;
    int m_totTdtRestamp = 0;
    int m_contRestamp = 0;

    CTreeCtrl* m_tree = nullptr;
    TreeItem m_root = kNoTreeItem;
};
