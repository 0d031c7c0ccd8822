#include "streamlens/PidList.h"

#include "streamlens/Ticks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using streamlens::kPcrClock;
using streamlens::roundTicks;
using streamlens::usableBitrate;

constexpr double kMinBitrate = 1000.0;
constexpr double kMaxBitrate = 214'000'000.0;

std::string format(const char* fmt, auto... args)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

CPID_List::CPID_List()
{
    for (auto& info : m_info)
        info.SetLockObj(&m_lock);
    for (int pid : {0, 1, 16, 17, 18, 19, 20, 21, kNullPid})
        m_flags[pid] = kPidFlagKnown | kPidFlagSi;
    m_seenPids.reserve(kPidCount);
}

CPID_List::~CPID_List() = default;

void CPID_List::SetPMT(int pid, int programNumber)
{
    SetKnownPID(pid, 0);
    SetSI(pid);
    m_flags[pid].orWith(kPidFlagPmt);
    m_programNumbers[pid] = programNumber;
}

void CPID_List::SetPIDAC3Teletext(int pid, PID_Type type)
{
    if (type == PID_TYPE_TELETEXT)
        m_flags[pid].orWith(kPidFlagTeletext);
    else if (type == PID_TYPE_AC3)
        m_flags[pid].orWith(kPidFlagAc3);
}

PID_Type CPID_List::IsPIDAC3Teletext(int pid) const
{
    const std::uint32_t flags = m_flags[pid].get();
    if (flags & kPidFlagTeletext)
        return PID_TYPE_TELETEXT;
    if (flags & kPidFlagAc3)
        return PID_TYPE_AC3;
    return PID_TYPE_NONE;
}

void CPID_List::ClearAll()
{
    for (auto& flags : m_flags)
        flags = 0;
}

void CPID_List::IncPidPcktCount(int pid)
{
    m_info[pid].IncrementPacketCount();
    if (!m_seen[pid]) {
        m_seen[pid] = true;
        m_seenPids.push_back(static_cast<std::uint16_t>(pid));  // capacity reserved: never reallocates
    }
}

void CPID_List::SetPidData(int pid, const std::uint8_t* data, int length, int expectedLength)
{
    PidData& assembly = m_pidData[pid];
    // The buffer is kept once allocated: a new assembly reuses it instead of allocating per section.
    if (!assembly.buffer) {
        assembly.buffer.reset(new (std::nothrow) std::uint8_t[kSectionBufferSize]);
        if (!assembly.buffer) {
            assembly.pending = 0;
            return;
        }
    }
    const int copied = length < 0 ? 0 : (length > kSectionBufferSize ? kSectionBufferSize : length);
    std::memcpy(assembly.buffer.get(), data, static_cast<std::size_t>(copied));
    assembly.receivedLength = copied;
    assembly.expectedLength = expectedLength;
    assembly.pending = 1;
}

int CPID_List::AddPidData(int pid, const std::uint8_t* data, int length)
{
    PidData& assembly = m_pidData[pid];
    if (!assembly.pending || !assembly.buffer || length <= 0)
        return 0;
    // A section that would overflow the buffer never completes; it waits to be replaced.
    if (assembly.receivedLength + length > kSectionBufferSize)
        return 0;
    std::memcpy(assembly.buffer.get() + assembly.receivedLength, data, static_cast<std::size_t>(length));
    assembly.receivedLength += length;
    if (assembly.receivedLength >= assembly.expectedLength) {
        assembly.pending = 0;
        return 1;
    }
    return 0;
}

void CPID_List::ClearPidData(int pid)
{
    PidData& assembly = m_pidData[pid];
    assembly.pending = 0;
    assembly.receivedLength = 0;
    assembly.expectedLength = 0;
}

void CPID_List::PcrStep(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate)
{
    m_info[pid].IncrementPCRCount();
    if (m_referencePid != 0 && pid == m_referencePid) {
        if (!CalculateBitrate(pcr)) {
            m_info[pid].incrementBitrateFailures();
            m_bitrateFailures.increment();
            m_referencePid = 0;
            m_firstPcr = 0;
            m_packetsAtFirstPcr = 0;
        }
    } else if (m_referencePid == 0) {
        m_referencePid = pid;
        m_firstPcr = pcr;
        m_packetsAtFirstPcr = m_pcrPackets;
    }
    restampPcr(pid, pcr, pcrField, restampBitrate);
}

int CPID_List::CalculateBitrate(std::uint64_t pcr)
{
    // A failed measurement (one damaged PCR) leaves the last good figure in place until a new
    // reference measures again, so the stream's rate does not fall to "none" for one bad packet.
    const auto ticks = static_cast<std::int64_t>(pcr - m_firstPcr);
    if (ticks <= 0)
        return 0;
    const auto packets = static_cast<std::int64_t>(m_pcrPackets.get() - m_packetsAtFirstPcr);
    if (packets <= 0)
        return 0;
    const double bits27 = static_cast<double>(packets) * m_packetSize * 8 * kPcrClock;
    if (!(bits27 > 1))
        return 0;
    double bitrate = bits27 / static_cast<double>(ticks);
    if (bitrate < kMinBitrate)
        bitrate = kMinBitrate;
    if (bitrate > kMaxBitrate)
        bitrate = kMaxBitrate;
    m_bitrate = bitrate;

    const double perTick = m_packetSize * 8 * kPcrClock / static_cast<double>(ticks);
    for (std::uint16_t pid : m_seenPids) {
        CPidInfo& info = m_info[pid];
        const std::uint64_t count = info.GetPacketCount();
        if (count > 0)
            info.SetBitrate(static_cast<double>(count) * perTick);
        const std::uint64_t pcrCount = info.GetPcrPacketCount();
        if (pcrCount > 0)
            info.SetPCRRate(static_cast<double>(pcrCount) * kPcrClock / static_cast<double>(ticks));
    }
    return 1;
}

void CPID_List::ClearBitrateVariables()
{
    m_referencePid = 0;
    m_firstPcr = 0;
    // All PIDs, not the seen list: this may run on the display thread while the analysis adds to it.
    for (auto& info : m_info)
        info.ResetCount();
}

void CPID_List::restampPcr(int pid, std::uint64_t pcr, std::uint8_t* pcrField, double restampBitrate)
{
    CPCRInfo& chain = m_pcrInfo[pid];
    const std::uint64_t counter = m_pcrPackets;
    std::optional<std::int64_t> ticks;
    if (m_pcrRestamp == 1 && !chain.IsFirstPCRforPid() && usableBitrate(restampBitrate) &&
        counter >= chain.GetLastPacketCnt()) {
        const std::uint64_t packets = counter - chain.GetLastPacketCnt();
        const auto bytes = static_cast<std::int64_t>(packets * static_cast<std::uint64_t>(m_packetSize));
        ticks = roundTicks(static_cast<double>(bytes) * kPcrClock / restampBitrate * 8);
    }
    if (ticks) {
        const std::uint64_t newPcr = chain.GetLastChangedPCR() + static_cast<std::uint64_t>(*ticks);
        streamlens::writePcr(pcrField, newPcr);
        chain.SetLastChangedPCR(newPcr);
    } else {
        // The chain (re)starts and this PCR passes unchanged: restamping is off, ResetFirstPCR was
        // called, the bitrate is unusable, or the packet counter was reset under a running chain,
        // which would otherwise send the PCR backwards.
        chain.SetFirstPCRforPid();
        chain.SetLastChangedPCR(pcr);
    }
    chain.SetLastPacketCount(counter);
    chain.SetLastPCR(pcr);
}

void CPID_List::ClearFirstPCRValue()
{
    for (auto& chain : m_pcrInfo)
        chain.ClearFirstPCRforPid();
}

void CPID_List::CalculatePTSOffset(std::int64_t add)
{
    if (m_ptsDtsRestamp) {
        std::int64_t pass = 0;
        if (usableBitrate(m_restampBitrate)) {
            const double ticks = static_cast<double>(m_ptsDtsPackets.get()) * m_packetSize * 8 * kPcrClock /
                                 m_restampBitrate / streamlens::kPcrTicksPerPtsTick;
            pass = roundTicks(ticks).value_or(0);
        }
        m_ptsDtsInfo.IncrementOffset(add + pass);
    }
    m_ptsDtsPackets = 0;
}

void CPID_List::ResetPCRRestamp()
{
    m_pcrPackets = 0;
    m_referencePid = 0;
    m_firstPcr = 0;
    m_packetsAtFirstPcr = 0;
    ClearBitrateVariables();
}

int CPID_List::ContinuityStep(int pid, streamlens::TsHeaderView header)
{
    CContCntInfo& state = m_contInfo[pid];
    const auto counter = static_cast<std::uint8_t>(header.continuityCounter());
    const bool payload = header.hasPayload();
    int error = 0;
    if (state.IsFirstContCount()) {
        const std::uint8_t last = state.GetLastContCount();
        const std::uint8_t expected = payload ? static_cast<std::uint8_t>((last + 1) & 0x0F) : last;
        if (counter != expected) {
            m_info[pid].IncrementContErrorCnt();
            ClearPidData(pid);
            error = 1;
        }
        if (m_contRestamp) {
            const std::uint8_t written =
                payload ? state.IncrementLastChangedContCount() : state.GetLastChangedContCount();
            header.setContinuityCounter(written & 0x0F);
        } else {
            state.SetLastChangedContCount(counter);
        }
    } else {
        state.SetLastChangedContCount(counter);
    }
    state.SetFirstContCount(1);
    state.SetLastContCount(counter);
    return error;
}

void CPID_List::SetSelectedPids(int pid, int value)
{
    if (pid >= 0 && pid < kPidCount)
        m_selected[pid].selected = value;
}

void CPID_List::GetSelectedPids(int /*ignored*/, int* pids, int& count) const
{
    count = 0;
    for (int pid = 0; pid < kPidCount; ++pid)
        if (m_selected[pid].selected == 1)
            pids[count++] = pid;
}

int CPID_List::IsPidKnown(int pid, int& selected) const
{
    if (pid < 0 || pid >= kPidCount) {
        selected = 0;
        return 0;
    }
    selected = m_selected[pid].selected;
    return IsKnownPID(pid);
}

int CPID_List::ShowPidFilterList(CListCtrl* list) const
{
    if (!list)
        return 0;
    int selectedCount = 0;
    for (int pid = 0; pid < kPidCount; ++pid) {
        if (!IsKnownPID(pid))
            continue;
        const int row = list->insertItem("");
        list->setItemData(row, pid);
        list->setCheck(row, m_selected[pid].selected != 0);
        list->setItemText(row, 1, format("%i", pid));
        if (m_selected[pid].selected != 0)
            ++selectedCount;
    }
    return selectedCount;
}

void CPID_List::SetPidTree(CTreeCtrl* tree)
{
    m_tree = tree;
    m_root = tree ? tree->insertItem(kNoTreeItem, "Pid list") : kNoTreeItem;
}

namespace {

// Replaces the text of an existing line, or appends the line under parent.
void putLine(CTreeCtrl* tree, TreeItem parent, TreeItem& line, const std::string& text)
{
    if (line != kNoTreeItem)
        tree->setItemText(line, text);
    else
        line = tree->insertItem(parent, text);
}

}  // namespace

void CPID_List::UpdateTreeCtrl(CTreeCtrl* tree)
{
    if (!tree || m_root == kNoTreeItem)
        return;
    for (int pid = 0; pid < kPidCount; ++pid) {
        if (!IsKnownPID(pid))
            continue;
        const CPidInfo& info = m_info[pid];
        CPidListTreePosition& pos = m_pidPositions[pid];
        const double bitrate = info.GetBitrate();
        const std::string nodeText =
            format("%i %s (%sb/s)", pid, info.GetStreamDescriptor().c_str(), ScaleValue(bitrate, 0).c_str());
        if (pos.node != kNoTreeItem)
            tree->setItemText(pos.node, nodeText);
        else
            pos.node = tree->insertItem(m_root, nodeText);

        putLine(tree, pos.node, pos.bitrateLine,
                bitrate > 0 ? format("Bitrate : %s b/s", ScaleValue(bitrate, 1).c_str()) : "invallid bitrate");
        const double pcrRate = info.GetPCRRate();
        putLine(tree, pos.node, pos.pcrLine, pcrRate > 0 ? format("PCR : %.02f pcr/s", pcrRate) : "no pcr");
        putLine(tree, pos.node, pos.scrambleLine, info.GetScramble() != 0 ? "Scrambled" : "Not scrambled");
        const std::string infoText = info.GetInfoString();
        if (!infoText.empty())
            putLine(tree, pos.node, pos.infoLine, infoText);
        if (const std::uint32_t n = info.GetErrorFlagCnt())
            putLine(tree, pos.node, pos.errorFlagLine, format("Error Flag Count : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.GetContErrorCnt())
            putLine(tree, pos.node, pos.continuityLine, format("Continuity Error : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.GetCRCErrorCnt())
            putLine(tree, pos.node, pos.crcLine, format("CRC Error : %d", static_cast<int>(n)));
        if (const std::uint32_t n = info.bitrateFailureCount())
            putLine(tree, pos.node, pos.bitrateFailureLine, format("Bitrate Failures : %d", static_cast<int>(n)));
    }
    tree->expand(m_root);
}

std::string CPID_List::ScaleValue(double value, int option)
{
    if (option == 0) {
        static const char* const kSuffix[] = {"", "K", "M", "G"};
        int divisions = 0;
        while (divisions < 3 && value / 1000 > 1) {
            value /= 1000;
            ++divisions;
        }
        return format("%.02f %s", value, kSuffix[divisions]);
    }
    if (option == 1) {
        if (!(value > 0) || !std::isfinite(value))
            return "0.00";
        const double whole = std::floor(value);
        std::string text = format(",%02i", static_cast<int>((value - whole) * 100));
        auto integer = static_cast<long>(whole);
        while (integer > 1000) {
            text = format(".%03li", integer % 1000) + text;
            integer /= 1000;
        }
        return format("%li", integer) + text;
    }
    return "Invallid Option";
}
