#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/PidList.h"
#include "streamlens/ProgramList.h"
#include "streamlens/TsPacket.h"
#include "streamlens/Views.h"

#include <memory>

// The analysis state of a stream: PID list, program list and the trees they render into. Its
// Decode is the per-packet step: statistics, PSI/SI, PES headers and the restamp hooks.
class STREAMLENS_API CDecodePacket {
public:
    CDecodePacket();
    virtual ~CDecodePacket();
    CDecodePacket(const CDecodePacket&) = delete;
    CDecodePacket& operator=(const CDecodePacket&) = delete;

    void SetPidTree(CTreeCtrl* tree);
    void SetProgTree(CTreeCtrl* tree);
    void ResetListData(int prog, int pid);
    void UpdateDisplay(int prog, int pid);
    void SetLoop();
    void SetPacketSize(int size);
    void SetRestampBitrate(double bitrate) { m_restampBitrate = bitrate; }
    double getRestampBitrate() const { return m_restampBitrate; }

    void Decode(CTSPacket* packet);

    // Where the TDT/TOT restamp reads the system time (seconds since the epoch); time() by default.
    using TimeSource = std::int64_t (*)();
    void setTimeSource(TimeSource source) { m_timeSource = source; }

    CPID_List* getPidList() { return m_pidList.get(); }
    const CPID_List* getPidList() const { return m_pidList.get(); }
    CProgram_List* getProgramList() { return m_programList.get(); }
    const CProgram_List* getProgramList() const { return m_programList.get(); }

private:
    void dropPidList();
    void newPidList();
    void newProgramList();
    // Section step of a PID other than 8191 that carries sections; payload is the packet's payload (pointer field
    // first when a section starts).
    void sectionStep(int pid, bool unitStart, std::uint8_t* payload, int payloadLength);
    // section points at table_id; length is section_length + 3 bytes, all inside the buffer.
    void dispatchSection(int pid, std::uint8_t* section, int length, bool inPlace);
    bool crcGood(int pid, const std::uint8_t* section, int length);
    void pesStep(int pid, std::uint8_t* payload, int payloadLength);
    void handlePat(std::uint8_t* section, int length);
    void handleCat(std::uint8_t* section, int length);
    void handlePmt(int pmtPid, std::uint8_t* section, int length);
    void handleSdt(std::uint8_t* section, int length);
    void handleTdt(std::uint8_t* section, int length, bool inPlace);
    void handleTot(std::uint8_t* section, int length, bool inPlace);
    void restampTime(std::uint8_t* section, int length, bool isTot);

    std::unique_ptr<CPID_List> m_pidList;
    std::unique_ptr<CProgram_List> m_programList;
    CTreeCtrl* m_pidTree = nullptr;
    CTreeCtrl* m_programTree = nullptr;
    double m_restampBitrate = 0;
    int m_packetSize = 188;
    TimeSource m_timeSource = nullptr;
};
