#pragma once

#include "streamlens/BitrateMeter.h"
#include "streamlens/ContinuityTracker.h"
#include "streamlens/Base/Export.h"
#include "streamlens/PcrRestamper.h"
#include "streamlens/PidInfo.h"
#include "streamlens/PidTable.h"
#include "streamlens/PidTreeRenderer.h"
#include "streamlens/Relaxed.h"
#include "streamlens/RestampInfo.h"
#include "streamlens/SectionAssembler.h"
#include "streamlens/TsPacket.h"
#include "streamlens/Views.h"

#include <cstdint>
#include <mutex>
#include <string>

enum PID_Type { PID_TYPE_NONE = 0, PID_TYPE_TELETEXT = 1, PID_TYPE_AC3 = 2 };

// Bits of the per-PID flag word.
inline constexpr std::uint32_t kPidFlagStreamTypes = 0x00FF;
inline constexpr std::uint32_t kPidFlagPcr = 1u << 8;
inline constexpr std::uint32_t kPidFlagTeletext = 1u << 9;
inline constexpr std::uint32_t kPidFlagAc3 = 1u << 10;
inline constexpr std::uint32_t kPidFlagSi = 1u << 13;
inline constexpr std::uint32_t kPidFlagPmt = 1u << 14;
inline constexpr std::uint32_t kPidFlagKnown = 1u << 15;

// Selection flag of one PID for the recorder's PID filter.
class STREAMLENS_API CPidFilerList {
public:
    int selected = 0;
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
// selection, section assembly and restamp state. The work is done by the analysers it holds
// (continuity, bitrate, PCR restamp, section assembly) and by the tree renderer; the list keeps
// the interface the decoder and the display use. Per-PID records are made when a PID is first
// written, so making, resetting and destroying a list costs little.
class STREAMLENS_API CPID_List {
public:
    CPID_List();
    virtual ~CPID_List();
    CPID_List(const CPID_List&) = delete;
    CPID_List& operator=(const CPID_List&) = delete;

    // Flags
    void SetKnownPID(int pid, std::uint32_t value)
    {
        m_records.at(pid).flags.orWith(kPidFlagKnown | (value & 0x1FF));
        markKnown(pid);
    }
    int IsKnownPID(int pid) const { return (getFlags(pid) & kPidFlagKnown) ? 1 : 0; }
    int IsSI(int pid) const { return (getFlags(pid) & kPidFlagSi) ? 1 : 0; }
    int IsPMT(int pid) const { return (getFlags(pid) & kPidFlagPmt) ? 1 : 0; }
    int IsPCR(int pid) const { return (getFlags(pid) & kPidFlagPcr) ? 1 : 0; }
    void SetSI(int pid) { m_records.at(pid).flags.orWith(kPidFlagSi); }
    void SetPMT(int pid, int programNumber);
    int getProgramNumber(int pid) const { return m_records.get(pid).programNumber; }
    int GetStreamType(int pid) const { return static_cast<int>(getFlags(pid) & kPidFlagStreamTypes); }
    std::uint32_t getFlags(int pid) const { return m_records.get(pid).flags.get(); }
    void SetPIDAC3Teletext(int pid, PID_Type type);
    PID_Type IsPIDAC3Teletext(int pid) const;
    void ClearAll();
    // Calls f(pid) for every known PID in ascending order, skipping the unknown ones 64 at a time.
    template <typename F>
    void forEachKnownPid(F&& f) const
    {
        for (int word = 0; word < kPidCount / 64; ++word) {
            std::uint64_t bits = m_knownPids[word].get();
            while (bits != 0) {
                const int bit = __builtin_ctzll(bits);
                bits &= bits - 1;
                f(word * 64 + bit);
            }
        }
    }

    // What the list keeps of one PID beside its analysers' state.
    struct PidRecord {
        streamlens::Relaxed<std::uint32_t> flags;
        CPidInfo info;
        CPidFilerList selection;
        int programNumber = 0;
        CProgramListTreePosition programPosition;
    };

    // One decoded packet of pid: the three packet counters and the PID's packet count grow.
    // Returns the PID's record, so that the packet's further steps need not look it up again.
    PidRecord& countPacket(int pid)
    {
        m_totalPackets.increment();
        m_pcrPackets.increment();
        m_ptsDtsPackets.increment();
        PidRecord& record = m_records.at(pid);
        record.info.IncrementPacketCount();
        m_bitrateMeter.onPacket(pid);
        return record;
    }

    // Counters
    void IncTotalPcktCount() { m_totalPackets.increment(); }
    void IncPCRTotalPcktCount() { m_pcrPackets.increment(); }
    void IncPTSDTSTotalPcktCount() { m_ptsDtsPackets.increment(); }
    std::uint64_t getTotalPcktCount() const { return m_totalPackets; }
    std::uint64_t getPcrTotalPcktCount() const { return m_pcrPackets; }
    std::uint64_t getPtsDtsTotalPcktCount() const { return m_ptsDtsPackets; }
    void setPcrTotalPcktCount(std::uint64_t v) { m_pcrPackets = v; }
    void setPtsDtsTotalPcktCount(std::uint64_t v) { m_ptsDtsPackets = v; }
    void IncPidPcktCount(int pid);
    void IncPcrPcktCount(int pid) { getPidInfo(pid).IncrementPCRCount(); }
    void IncErrorFlagCount(int pid) { getPidInfo(pid).IncrementErrorFlagCnt(); }
    void IncContErrorCount(int pid) { getPidInfo(pid).IncrementContErrorCnt(); }
    void IncCRCErrorCount(int pid) { getPidInfo(pid).IncrementCRCErrorCnt(); }
    CPidInfo& getPidInfo(int pid) { return m_records.at(pid).info; }
    // A PID never written reads as a record with every number 0 and every text empty.
    const CPidInfo& getPidInfo(int pid) const { return m_records.get(pid).info; }

    // Section assembly
    void SetPidData(int pid, const std::uint8_t* data, int length, int expectedLength)
    {
        m_sections.start(pid, data, length, expectedLength);
    }
    int NeedPidData(int pid) const { return m_sections.pending(pid) ? 1 : 0; }
    // Appends payload bytes; returns 1 when the section is complete.
    int AddPidData(int pid, const std::uint8_t* data, int length) { return m_sections.append(pid, data, length) ? 1 : 0; }
    PidData& GetPidData(int pid) { return m_sections.assembly(pid); }
    void ClearPidData(int pid) { m_sections.discard(pid); }
    streamlens::SectionAssembler& sectionAssembler() { return m_sections; }

    // Bitrate measurement and PCR step
    // PCR of a packet: bitrate measurement, then the PCR restamp of the six bytes at pcrField at
    // the decoder's restamp bitrate.
    void pcrStep(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate);
    int CalculateBitrate(std::uint64_t pcr);
    void ClearBitrateVariables();
    // The last good measurement; 0 only until the first one succeeds.
    double GetBitRate() const { return m_bitrateMeter.bitrate(); }
    // Measurements that failed (a reference PCR not above the first one) since the list was made.
    std::uint32_t bitrateFailureCount() const { return m_bitrateMeter.failureCount(); }
    int getReferencePid() const { return m_bitrateMeter.referencePid(); }
    void SetPacketSize(int size) { m_packetSize = size; }
    int GetPacketSize() const { return m_packetSize; }

    // Restamping
    void ClearFirstPCRValue();
    // Loop step: the PTS/DTS offset grows by add and by the duration of the pass just played.
    void CalculatePTSOffset(std::int64_t add);
    void ResetPCRRestamp();
    void SetRestampBitrate(double bitrate) { m_restampBitrate = bitrate; }
    double getRestampBitrate() const { return m_restampBitrate; }
    void EnablePCRRestamp(int on) { m_pcrRestamp = on; }
    void EnablePTSDTSRestamp(int on) { m_ptsDtsRestamp = on; }
    void EnableTOTTDTRestamp(int on) { m_totTdtRestamp = on; }
    void EnableContRestamp(int on) { m_contRestamp = on; }
    int isPcrRestamp() const { return m_pcrRestamp == 1; }
    int isPtsDtsRestamp() const { return m_ptsDtsRestamp; }
    int isTotTdtRestamp() const { return m_totTdtRestamp; }
    int isContRestamp() const { return m_contRestamp; }
    CPCRInfo& getPcrInfo(int pid) { return m_pcrRestamper.chain(pid); }
    CContCntInfo& getContCntInfo(int pid) { return m_continuity.state(pid); }
    CPTSDTSInfo& getPtsDtsInfo() { return m_ptsDtsInfo; }
    CTOTTDTInfo& getTotTdtInfo() { return m_totTdtInfo; }
    const CTOTTDTInfo& getTotTdtInfo() const { return m_totTdtInfo; }
    // Continuity check and rewrite for one packet of a PID other than 8191; returns 1 on an error.
    int continuityStep(int pid, streamlens::TsHeaderView header)
    {
        if (!m_continuity.onPacket(pid, header, m_contRestamp != 0))
            return 0;
        continuityError(pid);
        return 1;
    }

    // PID filter selection
    void SetSelectedPids(int pid, int value);
    void GetSelectedPids(int ignored, int* pids, int& count) const;
    int IsPidKnown(int pid, int& selected) const;
    int ShowPidFilterList(CListCtrl* list) const;

    // Display
    void SetPidTree(CTreeCtrl* tree);
    void UpdateTreeCtrl(CTreeCtrl* tree);
    CProgramListTreePosition& getProgramTreePosition(int pid) { return m_records.at(pid).programPosition; }
    std::mutex& getLock() { return m_lock; }

    static std::string ScaleValue(double value, int option) { return streamlens::PidTreeRenderer::scaleValue(value, option); }

    // Per-PID records in use (whole chunks), for the measure of what a list costs.
    std::size_t allocatedPidRecords() const { return m_records.allocatedRecords(); }

private:
    // Per-PID bitrates and PCR rates over the span the meter measured last.
    void updatePidRates();
    void continuityError(int pid);
    void markKnown(int pid)
    {
        const std::uint64_t bit = std::uint64_t{1} << (pid % 64);
        if ((m_knownPids[pid / 64].get() & bit) == 0)
            m_knownPids[pid / 64].orWith(bit);
    }

    mutable std::mutex m_lock;
    // The known bit of every PID again, 64 to a word, so that the display visits known PIDs only.
    streamlens::Relaxed<std::uint64_t> m_knownPids[kPidCount / 64];
    streamlens::PidTable<PidRecord> m_records;
    streamlens::ContinuityTracker m_continuity;
    streamlens::BitrateMeter m_bitrateMeter;
    streamlens::PcrRestamper m_pcrRestamper;
    streamlens::SectionAssembler m_sections;
    streamlens::PidTreeRenderer m_treeRenderer;
    CPTSDTSInfo m_ptsDtsInfo;
    CTOTTDTInfo m_totTdtInfo;

    streamlens::Relaxed<std::uint64_t> m_totalPackets;
    streamlens::Relaxed<std::uint64_t> m_pcrPackets;
    streamlens::Relaxed<std::uint64_t> m_ptsDtsPackets;
    double m_restampBitrate = 0;
    int m_packetSize = 188;
    int m_pcrRestamp = 0;
    int m_ptsDtsRestamp = 0;
    int m_totTdtRestamp = 0;
    int m_contRestamp = 0;
};
