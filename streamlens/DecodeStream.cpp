/*
 * Splits incoming blocks of bytes into transport packets and hands each one to the packet decoder.
 * After a reset or a sync loss, the packet size is found from sync bytes repeated at one of four
 * spacings. Each block then holds back its incomplete last packet as a tail, which CopyStreamData
 * moves to just before the next block so that the next InsertStreamData joins it on. Sync problems
 * are counted, and past a limit they drop the stream back to a resync. The other methods forward
 * to the decoder's PID list, doing nothing or returning 0 when there is none.
 */
#include "streamlens/DecodeStream.h"

#include "streamlens/Ticks.h"
#include "streamlens/Version.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

// Sizes 188 and 192 carry a 188-byte transport packet and 204 and 208 a 204-byte one; 192 and 208
// mean a time stamp is present.
constexpr int kCandidateSizes[] = {188, 192, 204, 208};

// Sync problems tolerated in one block before the stream counts as lost.
constexpr int kSyncTroubleLimit = 2;

bool syncAt(const std::uint8_t* data, long length, long index)
{
    return index >= 0 && index < length && data[index] == kSyncByte;
}

}  // namespace

CDecodeStream::CDecodeStream() = default;
CDecodeStream::~CDecodeStream() = default;

void CDecodeStream::SetPidTree(CTreeCtrl* tree) { m_packetDecoder.SetPidTree(tree); }
void CDecodeStream::SetProgTree(CTreeCtrl* tree) { m_packetDecoder.SetProgTree(tree); }
void CDecodeStream::ResetListData(int prog, int pid) { m_packetDecoder.ResetListData(prog, pid); }
void CDecodeStream::UpdateDisplay(int prog, int pid) { m_packetDecoder.UpdateDisplay(prog, pid); }

void CDecodeStream::ResetStreamData()
{
    m_resyncPending = 1;
    m_syncTrouble = 0;
}

// A sync byte counts as a packet start only when sync bytes follow one, two and three packet
// lengths later. When none is found, the whole length is returned.
int CDecodeStream::LocateFirstPacketInData(const std::uint8_t* data, long length, int& /*reference*/)
{
    for (long i = 0; i < length; ++i) {
        if (data[i] != kSyncByte)
            continue;
        bool found = false;
        // Later sizes override earlier ones at the same offset: the largest matching size wins.
        for (int size : kCandidateSizes) {
            if (syncAt(data, length, i + size) && syncAt(data, length, i + 2L * size) &&
                syncAt(data, length, i + 3L * size)) {
                m_packetSize = size;
                m_transportLength = (size == 188 || size == 192) ? 188 : 204;
                m_hasTimeStamp = (size == 192 || size == 208) ? 1 : 0;
                found = true;
            }
        }
        if (found)
            return static_cast<int>(i);
    }
    return static_cast<int>(length);
}

int CDecodeStream::LocateLastPacketInData(const std::uint8_t* data, long length, int packetSize)
{
    if (length <= 0 || packetSize <= 0)
        return 0;
    // r is the number of bytes of an incomplete packet at the end. With 1000 bytes of 188-byte
    // packets, r = 60, and bytes 940, 752 and 376 must be sync bytes for that tail to be accepted.
    const long s = packetSize;
    const long r = length % s;
    if (r == 0)
        return 0;
    // Positions outside the data count as no sync byte.
    if (syncAt(data, length, length - r) && syncAt(data, length, length - r - s) &&
        syncAt(data, length, length - r - 3 * s))
        return static_cast<int>(r);
    // Otherwise the last packet length of data is searched backwards for a sync byte with two more
    // sync bytes one and two packets before it. The tail runs from there to the end; -1 means none
    // was found.
    ++m_syncTrouble;
    for (long j = length - 1, n = 0; j >= 0 && n < s; --j, ++n) {
        if (syncAt(data, length, j) && syncAt(data, length, j - s) && syncAt(data, length, j - 2 * s))
            return static_cast<int>(length - j);
    }
    return -1;
}

int CDecodeStream::tailSearch(const std::uint8_t* data, long length)
{
    return LocateLastPacketInData(data, length, m_packetSize);
}

// The next block resynchronises from scratch and carries no tail.
void CDecodeStream::loseSync()
{
    m_resyncPending = 1;
    m_tailLength = 0;
}

// data and length are adjusted in place: moved forward past junk on resync, or back over the
// carried tail otherwise. Returns 1 once the block is handled and 0 on lost sync.
int CDecodeStream::InsertStreamData(std::uint8_t*& data, long& length, long reserve)
{
    m_tail = nullptr;
    if (!data || length < 0)
        return 0;

    if (m_resyncPending) {
        m_resyncPending = 0;
        int unused = 0;
        const long first = LocateFirstPacketInData(data, length, unused);
        // A block with no packet start is consumed whole, and resync stays pending.
        if (first >= length) {
            data += length;
            length = 0;
            loseSync();
            return 1;
        }
        m_firstSyncPosition = static_cast<int>(first);
        m_packetDecoder.SetPacketSize(m_packetSize);
        data += first;
        length -= first;
        const int tail = tailSearch(data, length);
        if (tail < 0) {
            loseSync();
            return 0;
        }
        m_tailLength = tail;
        if (m_tailLength > reserve)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        // The caller placed the previous tail directly in front of this block.
        data -= m_tailLength;
        length += m_tailLength;
        // The joined data must begin with a sync byte and have another one a packet later, or the
        // carried tail did not fit.
        if (length <= m_packetSize || data[0] != kSyncByte || data[m_packetSize] != kSyncByte) {
            loseSync();
            return 0;
        }
        const int tail = tailSearch(data, length);
        if (tail < 0) {
            loseSync();
            return 0;
        }
        m_tailLength = tail;
    }

    // The tail is kept out of decoding, and m_tail marks it for CopyStreamData.
    length -= m_tailLength;
    m_tail = data + length;
    if (!decodeBlock(data, length))
        return 0;
    // Error insertion changes the block only after it has been analysed.
    if (m_errorInsertion.isEnabled())
        m_errorInsertion.DoErrorInsertion(data, length, m_packetSize);
    return 1;
}

int CDecodeStream::decodeBlock(std::uint8_t* data, long length)
{
    const long s = m_packetSize;
    const int transportLength = m_transportLength;
    long p = 0;
    while (p < length) {
        if (data[p] == kSyncByte) {
            // Only whole packets are decoded: a realignment may leave a partial one at the end.
            if (p + s > length)
                break;
            CTSPacket packet(data + p, transportLength);
            m_packetDecoder.Decode(&packet);
            p += s;
            continue;
        }
        // m_syncTrouble is shared with the tail search and is reset only here and in
        // ResetStreamData. Past the limit, the block is abandoned and sync is dropped.
        m_syncLoss.increment();
        ++m_syncTrouble;
        if (m_syncTrouble > kSyncTroubleLimit) {
            m_syncTrouble = 0;
            loseSync();
            return 0;
        }
        // Skips to a sync byte that has another one a packet later, or that is too near the end
        // for that check.
        while (p < length && !(data[p] == kSyncByte && (p + s >= length || data[p + s] == kSyncByte)))
            ++p;
    }
    return 1;
}

// Copies the tail to the end of the reserve area in front of buffer, where the next block joins
// it. With a reserve of 1024 and a 60-byte tail, it copies to buffer + 964 and returns 964; -2
// means the tail would start before bufferStart.
int CDecodeStream::CopyStreamData(std::uint8_t* buffer, long reserve, std::uint8_t* bufferStart)
{
    if (!m_tail || m_tailLength <= 0)
        return 0;
    const auto target = reinterpret_cast<std::intptr_t>(buffer) + reserve - m_tailLength;
    if (target < reinterpret_cast<std::intptr_t>(bufferStart)) {
        // The next block could not continue this one: start it clean.
        loseSync();
        m_tail = nullptr;
        return -2;
    }
    std::uint8_t* destination = buffer + (reserve - m_tailLength);
    std::memmove(destination, m_tail, static_cast<std::size_t>(m_tailLength));
    return static_cast<int>(reserve - m_tailLength);
}

// Copies the tail to target only when it fits, returning its length; otherwise returns 0.
int CDecodeStream::CopyRemaningStreamDataToBuffer(std::uint8_t* /*data*/, long /*length*/, std::uint8_t* target,
                                                   long targetLength)
{
    if (!m_tail || m_tailLength <= 0 || m_tailLength > targetLength)
        return 0;
    std::memmove(target, m_tail, static_cast<std::size_t>(m_tailLength));
    return m_tailLength;
}

// Queries like this one return 0 while the decoder has no PID list.
double CDecodeStream::GetBitRate() const
{
    const CPID_List* list = m_packetDecoder.getPidList();
    return list ? list->GetBitRate() : 0.0;
}

int CDecodeStream::FoundPCR() const
{
    const CPID_List* list = m_packetDecoder.getPidList();
    return list ? list->getReferencePid() : 0;
}

std::uint32_t CDecodeStream::bitrateFailureCount() const
{
    const CPID_List* list = m_packetDecoder.getPidList();
    return list ? list->bitrateFailureCount() : 0;
}

void CDecodeStream::SetRestampBitrate(double bitrate) { m_packetDecoder.SetRestampBitrate(bitrate); }

void CDecodeStream::EnablePCRRestamp(int on)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->EnablePCRRestamp(on);
}

void CDecodeStream::EnablePTSDTSRestamp(int on)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->EnablePTSDTSRestamp(on);
}

void CDecodeStream::EnableTOTTDTRestamp(int on)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->EnableTOTTDTRestamp(on);
}

void CDecodeStream::EnableContRestamp(int on)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->EnableContRestamp(on);
}

void CDecodeStream::SetTimeMode(int mode)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->getTotTdtInfo().SetMode(mode);
}

void CDecodeStream::SetTimeOffset(std::int64_t seconds)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->getTotTdtInfo().SetOffset(seconds);
}

std::int64_t CDecodeStream::GetTotTdtTime() const
{
    const CPID_List* list = m_packetDecoder.getPidList();
    return list ? list->getTotTdtInfo().GetCurrentValue() : 0;
}

void CDecodeStream::ResetPCRRestamp()
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->ResetPCRRestamp();
}

// Resets the offset to 0 and stores as next add the play time of bytes at the restamp bitrate, in
// PTS ticks: bytes × 8 / bitrate seconds, times kPcrClock, divided by kPcrTicksPerPtsTick. A
// rejected bitrate or an unroundable result gives 0.
void CDecodeStream::ResetPTSDTSRestamp(std::int64_t bytes)
{
    CPID_List* list = m_packetDecoder.getPidList();
    if (!list)
        return;
    list->getPtsDtsInfo().SetOffset(0);
    const double bitrate = m_packetDecoder.getRestampBitrate();
    std::int64_t add = 0;
    // An unusable bitrate gives no offset rather than an undefined conversion of infinity.
    if (streamlens::usableBitrate(bitrate)) {
        const double ticks =
            static_cast<double>(bytes) * 8 * streamlens::kPcrClock / bitrate / streamlens::kPcrTicksPerPtsTick;
        add = streamlens::roundTicks(ticks).value_or(0);
    }
    list->getPtsDtsInfo().SetNextPTSDTSAdd(add);
    list->setPtsDtsTotalPcktCount(0);
}

void CDecodeStream::ResetFirstPCR()
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->ClearFirstPCRValue();
}

void CDecodeStream::SetLoop() { m_packetDecoder.SetLoop(); }

void CDecodeStream::SetPidFilter(int pid, int selected)
{
    if (CPID_List* list = m_packetDecoder.getPidList())
        list->SetSelectedPids(pid, selected);
}

int CDecodeStream::IsPidKnown(int pid, int& selected) const
{
    const CPID_List* list = m_packetDecoder.getPidList();
    if (!list) {
        selected = 0;
        return 0;
    }
    return list->IsPidKnown(pid, selected);
}

int CDecodeStream::ShowPidFilterInfo(CListCtrl* list) const
{
    const CPID_List* pids = m_packetDecoder.getPidList();
    return pids ? pids->ShowPidFilterList(list) : 0;
}

namespace {

// "2, 7, 0, 1" gives "2.7": the text before the second comma, commas as points, no blanks.
std::string shortVersion(const std::string& productVersion)
{
    std::string head = productVersion;
    const auto firstComma = head.find(',');
    if (firstComma != std::string::npos) {
        const auto secondComma = head.find(',', firstComma + 1);
        if (secondComma != std::string::npos)
            head.resize(secondComma);
    }
    std::string text;
    for (char c : head) {
        if (c == ',')
            text += '.';
        else if (c != ' ')
            text += c;
    }
    return text;
}

}  // namespace

const char* CDecodeStream::GetAnalyzerVersion()
{
    // Computed on the first call; the returned pointer stays valid from then on.
    static const std::string version = shortVersion(STREAMLENS_PRODUCT_VERSION);
    return version.c_str();
}

const char* CDecodeStream::GetAnalyzerLocation()
{
    static const std::string location = [] {
        // dladdr names the module containing this function. An empty string is returned when it
        // can't.
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&CDecodeStream::GetAnalyzerLocation), &info) == 0 || !info.dli_fname)
            return std::string();
        std::string path = info.dli_fname;
        // Callers keep the location in 260-character fields.
        if (path.size() > 259)
            path.resize(259);
        return path;
    }();
    return location.c_str();
}
