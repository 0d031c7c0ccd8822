/*
 * Out-of-line members of CPID_List: PSI flags, per-PID rate distribution, restamp loop steps, PID
 * filter selection and the hand-off to the tree renderer. Per-packet work goes to the bitrate
 * meter and the PCR restamper; after each successful measurement updatePidRates turns every seen
 * PID's packet and PCR counts into rates. The known-PID bitmap mirrors kPidFlagKnown so the filter
 * list and the display visit known PIDs only.
 */
#include "streamlens/PidList.h"

#include "streamlens/Ticks.h"

#include <cstdio>

namespace {

using streamlens::kPcrClock;
using streamlens::roundTicks;
using streamlens::usableBitrate;

}  // namespace

// The init runs for each record as its chunk is made, so every stored CPidInfo copies its texts
// under m_lock.
CPID_List::CPID_List() : m_records([this](PidRecord& record) { record.info.SetLockObj(&m_lock); })
{
    // These fixed PIDs start known and SI before any table names them.
    for (int pid : {0, 1, 16, 17, 18, 19, 20, 21, kNullPid}) {
        m_records.at(pid).flags = kPidFlagKnown | kPidFlagSi;
        markKnown(pid);
    }
}

CPID_List::~CPID_List() = default;

void CPID_List::SetPMT(int pid, int programNumber)
{
    // Value 0 sets only the known bit; orWith never clears stream-type bits already set.
    SetKnownPID(pid, 0);
    SetSI(pid);
    PidRecord& record = m_records.at(pid);
    record.flags.orWith(kPidFlagPmt);
    record.programNumber = programNumber;
}

void CPID_List::SetPIDAC3Teletext(int pid, PID_Type type)
{
    if (type == PID_TYPE_TELETEXT)
        m_records.at(pid).flags.orWith(kPidFlagTeletext);
    else if (type == PID_TYPE_AC3)
        m_records.at(pid).flags.orWith(kPidFlagAc3);
}

PID_Type CPID_List::IsPIDAC3Teletext(int pid) const
{
    const std::uint32_t flags = getFlags(pid);
    // Teletext is tested first, so a PID marked both reads as teletext.
    if (flags & kPidFlagTeletext)
        return PID_TYPE_TELETEXT;
    if (flags & kPidFlagAc3)
        return PID_TYPE_AC3;
    return PID_TYPE_NONE;
}

void CPID_List::ClearAll()
{
    // Flags and the known bitmap are zeroed, including the PIDs the constructor marked; counters,
    // texts and records stay.
    m_records.forEach([](int, PidRecord& record) { record.flags = 0; });
    for (auto& word : m_knownPids)
        word = 0;
}

void CPID_List::IncPidPcktCount(int pid)
{
    getPidInfo(pid).IncrementPacketCount();
    m_bitrateMeter.onPacket(pid);
}

void CPID_List::pcrStep(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate)
{
    CPidInfo& info = getPidInfo(pid);
    info.IncrementPCRCount();
    // Measured refreshes every seen PID's rates at once; Failed is charged to this PID; other
    // outcomes change nothing.
    switch (m_bitrateMeter.onPcr(pid, pcr, m_pcrPackets, m_packetSize)) {
    case streamlens::BitrateMeter::PcrOutcome::Measured:
        updatePidRates();
        break;
    case streamlens::BitrateMeter::PcrOutcome::Failed:
        info.incrementBitrateFailures();
        break;
    default:
        break;
    }
    // The counter passed already includes this packet; restamping runs only when m_pcrRestamp is
    // exactly 1.
    m_pcrRestamper.onPcr(pid, pcr, pcrField, m_pcrPackets, m_packetSize, restampBitrate, m_pcrRestamp == 1);
}

int CPID_List::CalculateBitrate(std::uint64_t pcr)
{
    // A failed measurement (one damaged PCR) leaves the last good figure in place until a new
    // reference measures again, so the stream's rate does not fall to "none" for one bad packet.
    if (!m_bitrateMeter.measure(pcr, m_pcrPackets, m_packetSize))
        return 0;
    updatePidRates();
    return 1;
}

void CPID_List::updatePidRates()
{
    const auto ticks = static_cast<double>(m_bitrateMeter.measuredTicks());
    // Bits per packet times clock over span: with 188-byte packets and a span of one second of
    // kPcrClock ticks, perTick is 1504, so 1000 packets give 1,504,000 bit/s.
    const double perTick = m_packetSize * 8 * kPcrClock / ticks;
    for (std::uint16_t pid : m_bitrateMeter.seenPids()) {
        CPidInfo& info = getPidInfo(pid);
        // PIDs with a zero count (cleared since) keep their previous value.
        const std::uint64_t count = info.GetPacketCount();
        if (count > 0)
            info.SetBitrate(static_cast<double>(count) * perTick);
        const std::uint64_t pcrCount = info.GetPcrPacketCount();
        if (pcrCount > 0)
            info.SetPCRRate(static_cast<double>(pcrCount) * kPcrClock / ticks);
    }
}

void CPID_List::ClearBitrateVariables()
{
    // The reference goes first, so the next measurement starts together with the zeroed counts.
    m_bitrateMeter.dropReference();
    // Every record, not the seen list: this may run on the display thread while the analysis adds to it.
    m_records.forEach([](int, PidRecord& record) { record.info.ResetCount(); });
}

void CPID_List::ClearFirstPCRValue() { m_pcrRestamper.restartChains(); }

void CPID_List::CalculatePTSOffset(std::int64_t add)
{
    if (m_ptsDtsRestamp) {
        std::int64_t pass = 0;
        if (usableBitrate(m_restampBitrate)) {
            // Packets times bits per packet over bitrate gives seconds; times kPcrClock gives PCR
            // ticks, divided down to PTS ticks.
            const double ticks = static_cast<double>(m_ptsDtsPackets.get()) * m_packetSize * 8 * kPcrClock /
                                 m_restampBitrate / streamlens::kPcrTicksPerPtsTick;
            // A failed rounding or unusable bitrate makes the pass 0, so the offset grows by add
            // alone.
            pass = roundTicks(ticks).value_or(0);
        }
        m_ptsDtsInfo.IncrementOffset(add + pass);
    }
    // Reset even when restamping is off, so the next pass counts from zero.
    m_ptsDtsPackets = 0;
}

void CPID_List::ResetPCRRestamp()
{
    // The restamper sees the counter fall below its chains' last count and restarts them at their
    // next PCR.
    m_pcrPackets = 0;
    ClearBitrateVariables();
}

void CPID_List::continuityError(int pid)
{
    getPidInfo(pid).IncrementContErrorCnt();
    // The section being assembled lost a packet.
    ClearPidData(pid);
}

void CPID_List::SetSelectedPids(int pid, int value)
{
    // PIDs outside 0..kPidCount-1 are ignored.
    if (pid >= 0 && pid < kPidCount)
        m_records.at(pid).selection.selected = value;
}

void CPID_List::GetSelectedPids(int /*ignored*/, int* pids, int& count) const
{
    count = 0;
    // pids must have room for every selected PID; only value 1 counts here, while the other
    // readers treat any nonzero as selected.
    m_records.forEach([&](int pid, const PidRecord& record) {
        if (record.selection.selected == 1)
            pids[count++] = pid;
    });
}

int CPID_List::IsPidKnown(int pid, int& selected) const
{
    if (pid < 0 || pid >= kPidCount) {
        selected = 0;
        return 0;
    }
    // Out-of-range PIDs return 0 before the table is touched.
    selected = m_records.get(pid).selection.selected;
    return IsKnownPID(pid);
}

int CPID_List::ShowPidFilterList(CListCtrl* list) const
{
    if (!list)
        return 0;
    int selectedCount = 0;
    forEachKnownPid([&](int pid) {
        const int selected = m_records.get(pid).selection.selected;
        // Each known PID gets a row with its number as item data and as text in column 1; the
        // checked rows are counted.
        const int row = list->insertItem("");
        list->setItemData(row, pid);
        list->setCheck(row, selected != 0);
        char text[16];
        std::snprintf(text, sizeof text, "%i", pid);
        list->setItemText(row, 1, text);
        if (selected != 0)
            ++selectedCount;
    });
    return selectedCount;
}

void CPID_List::SetPidTree(CTreeCtrl* tree) { m_treeRenderer.setTree(tree); }

void CPID_List::UpdateTreeCtrl(CTreeCtrl* tree) { m_treeRenderer.render(tree, *this); }
