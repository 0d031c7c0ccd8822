/*
 * Keeps the programs that PAT, PMT and SDT announce in a map keyed by program number, guarded by
 * m_lock, and draws them into a program tree. The writers addProgram, setPmtPid, addStream and
 * setService only touch the map. UpdateDisplay copies the programs and their tree handles under
 * m_lock, draws without holding it, then writes the handles back. The whole rendering runs under
 * m_renderLock, so it cannot interleave with another rendering or with setTree and setPidList.
 * Stream values are read from the PID list at render time; each stream entry stores only its tree
 * handles.
 */
#include "streamlens/ProgramList.h"

#include "streamlens/TreeLines.h"

#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kProgramBitmap = 1000;
constexpr int kIconWidth = 16;
constexpr std::uint32_t kIconMask = 0x00C8F400;  // RGB(0, 244, 200) as 0x00BBGGRR
constexpr int kItemHeight = 16;

constexpr int kRootIcon = 1;
constexpr int kVideoIcon = 2;
constexpr int kAudioIcon = 3;
constexpr int kOtherStreamIcon = 4;
constexpr int kTelevisionIcon = 5;
constexpr int kRadioIcon = 6;
constexpr int kTeletextIcon = 7;
constexpr int kOtherServiceIcon = 8;

// Item data flag of a stream node whose packets are scrambled.
constexpr std::int64_t kScrambledData = 0x8000;

// Service types not listed here fall back to kOtherServiceIcon.
int serviceIcon(int serviceType)
{
    switch (serviceType) {
    case 1:
        return kTelevisionIcon;
    case 2:
    case 10:  // advanced codec digital radio sound service
        return kRadioIcon;
    case 3:
        return kTeletextIcon;
    default:
        return kOtherServiceIcon;
    }
}

// Texts reach the tree as C strings did: everything after a zero byte is not shown.
std::string upToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string programNumberText(int programNumber) { return "Program No.: " + std::to_string(programNumber); }

using streamlens::setOrAppend;

// Resetting the handle makes the next setOrAppend append a fresh line at the end of the node.
void removeLine(CTreeCtrl* tree, TreeItem& line)
{
    if (line == kNoTreeItem)
        return;
    tree->deleteItem(line);
    line = kNoTreeItem;
}

void renderStream(CTreeCtrl* tree, TreeItem programNode, int pid, const CPidInfo& info,
                  CProgramListTreePosition& pos)
{
    const unsigned streamType = info.GetStreamType();
    const char* typeText = CProgram_List::streamTypeText(streamType);
    // An existing node keeps its icon. Its item data is the PID plus kScrambledData when the
    // stream is scrambled, so scrambled PID 0x100 stores 0x8100.
    if (pos.node != kNoTreeItem) {
        tree->setItemText(pos.node, typeText);
        tree->setItemData(pos.node, pid + (info.GetScramble() != 0 ? kScrambledData : 0));
    } else {
        pos.node = tree->insertItem(programNode, typeText, CProgram_List::streamTypeIcon(streamType), pid);
        // If the insert fails, no lines are drawn and the handle stays empty, so the next
        // rendering tries again.
        if (pos.node == kNoTreeItem)
            return;
    }

    setOrAppend(tree, pos.node, pos.pidLine, "Pid: " + std::to_string(pid));

    const std::string language = upToZero(info.GetStreamIso639Language());
    if (!language.empty()) {
        // The tree only appends: a language line that comes late takes the lines that belong
        // below it along, so they are appended again after it.
        if (pos.languageLine == kNoTreeItem) {
            // Removing these three lines lets them be appended again after the language line,
            // restoring the order Pid, Language, Bitrate, StreamType, StreamId.
            removeLine(tree, pos.bitrateLine);
            removeLine(tree, pos.streamTypeLine);
            removeLine(tree, pos.streamIdLine);
        }
        setOrAppend(tree, pos.node, pos.languageLine, "Language: " + language);
    } else {
        // When the language is gone only its line is removed; the lines below it stay where they
        // are.
        removeLine(tree, pos.languageLine);
    }

    // Option 1 gives grouped digits, for example "Bitrate: 1.234.567,89bps".
    setOrAppend(tree, pos.node, pos.bitrateLine, "Bitrate: " + CPID_List::ScaleValue(info.GetBitrate(), 1) + "bps");
    setOrAppend(tree, pos.node, pos.streamTypeLine, "StreamType: " + std::to_string(static_cast<int>(streamType)));
    setOrAppend(tree, pos.node, pos.streamIdLine,
                "StreamId: " + std::to_string(static_cast<int>(info.GetStreamId())));
}

}  // namespace

// What one rendering needs of a program: its fields as they were when the rendering started and
// the tree handles it updates.
struct CProgram_List::RenderProgram {
    struct Stream {
        int pid = 0;
        CProgramListTreePosition position;
    };

    int programNumber = 0;
    int pmtPid = kNullPid;
    int serviceType = 0;
    int hasService = 0;
    std::string providerName;
    std::string serviceName;
    TreeItem programNode = kNoTreeItem;
    TreeItem programNumberLine = kNoTreeItem;
    TreeItem providerLine = kNoTreeItem;
    std::vector<Stream> streams;
};

// pidList may be null; addStream then records no stream type and rendering draws no stream lines.
CProgram_List::CProgram_List(CPID_List* pidList) : m_pidList(pidList) {}

CProgram_List::~CProgram_List() = default;

void CProgram_List::setTree(CTreeCtrl* tree)
{
    // Both locks are taken in the same order as in UpdateDisplay and setPidList, m_renderLock
    // before m_lock, which keeps them from deadlocking.
    std::lock_guard render(m_renderLock);
    std::lock_guard lock(m_lock);

    // Handles of another tree mean nothing in this one: the next rendering starts afresh.
    for (auto& [number, program] : m_programs) {
        program.programNode = kNoTreeItem;
        program.programNumberLine = kNoTreeItem;
        program.providerLine = kNoTreeItem;
        for (auto& [pid, stream] : program.streams)
            stream.position = CProgramListTreePosition{};
    }

    m_tree = tree;
    m_root = kNoTreeItem;
    // Without a tree there is no root. UpdateDisplay then accepts any tree and inserts the program
    // nodes at its top level.
    if (m_tree == nullptr)
        return;
    m_tree->setImageList(TreeImageList{kProgramBitmap, kIconWidth, kIconMask});
    m_tree->setItemHeight(kItemHeight);
    m_root = m_tree->insertItem(kNoTreeItem, "Program Information", kRootIcon);
}

void CProgram_List::setPidList(CPID_List* pidList)
{
    // Waits for a rendering in progress, which still reads the old list: once this returns, the
    // caller may destroy it.
    std::lock_guard render(m_renderLock);
    std::lock_guard lock(m_lock);
    m_pidList = pidList;
}

void CProgram_List::addProgram(int programNumber)
{
    // Numbers zero and below are ignored. try_emplace keeps the existing record when a program is
    // announced again.
    if (programNumber <= 0)
        return;
    std::lock_guard lock(m_lock);
    m_programs.try_emplace(programNumber);
}

void CProgram_List::setPmtPid(int programNumber, int pid)
{
    std::lock_guard lock(m_lock);
    const auto it = m_programs.find(programNumber);
    // A PMT PID for a program the PAT has not added yet is dropped.
    if (it != m_programs.end())
        it->second.pmtPid = pid;
}

void CProgram_List::addStream(int programNumber, int pid, int streamType)
{
    // The PID indexes the PID list's per-PID tables.
    if (pid < 0 || pid >= kPidCount)
        return;
    std::lock_guard lock(m_lock);
    const auto it = m_programs.find(programNumber);
    if (it == m_programs.end())
        return;
    auto& streams = it->second.streams;
    // Repeated announcements of a stream are ignored, so its stream type is written only the first
    // time.
    if (streams.count(pid) != 0)
        return;
    // The stream type lives in the PID list's entry, which is where renderStream reads it back.
    if (m_pidList != nullptr)
        m_pidList->getPidInfo(pid).SetStreamType(static_cast<unsigned>(streamType));
    streams.try_emplace(pid);
}

void CProgram_List::setService(int programNumber, const std::string& provider, const std::string& serviceName,
                               int serviceType)
{
    std::lock_guard lock(m_lock);
    const auto it = m_programs.find(programNumber);
    if (it == m_programs.end())
        return;
    CProgramPids& program = it->second;
    // Each text is cut at its first zero byte, so "ABC\0junk" is stored as "ABC".
    program.providerName = upToZero(provider);
    program.serviceName = upToZero(serviceName);
    program.serviceType = serviceType;
    program.hasService = 1;
}

// The caller holds m_lock.
std::vector<CProgram_List::RenderProgram> CProgram_List::collectForRender() const
{
    std::vector<RenderProgram> programs;
    programs.reserve(m_programs.size());
    for (const auto& [number, record] : m_programs) {
        RenderProgram& program = programs.emplace_back();
        program.programNumber = number;
        program.pmtPid = record.pmtPid;
        program.serviceType = record.serviceType;
        program.hasService = record.hasService;
        program.providerName = record.providerName;
        program.serviceName = record.serviceName;
        program.programNode = record.programNode;
        program.programNumberLine = record.programNumberLine;
        program.providerLine = record.providerLine;
        program.streams.reserve(record.streams.size());
        for (const auto& [pid, stream] : record.streams)
            program.streams.push_back(RenderProgram::Stream{pid, stream.position});
    }
    return programs;
}

// The caller holds m_lock. Handles written here are the ones the next rendering starts from.
void CProgram_List::storeHandles(const std::vector<RenderProgram>& rendered)
{
    for (const RenderProgram& program : rendered) {
        // Programs and streams are never removed, so every rendered one is still in the map.
        const auto it = m_programs.find(program.programNumber);
        if (it == m_programs.end())
            continue;
        CProgramPids& record = it->second;
        record.programNode = program.programNode;
        record.programNumberLine = program.programNumberLine;
        record.providerLine = program.providerLine;
        for (const RenderProgram::Stream& stream : program.streams) {
            const auto entry = record.streams.find(stream.pid);
            if (entry != record.streams.end())
                entry->second.position = stream.position;
        }
    }
}

void CProgram_List::renderProgram(CTreeCtrl* tree, TreeItem root, const CPID_List* pidList, RenderProgram& program)
{
    if (program.hasService != 0) {
        // With a service, the node is labelled with the cleaned service name, carries the PMT PID
        // as item data, and gets its icon from the service type.
        const std::string name = cleanText(program.serviceName);
        const int icon = serviceIcon(program.serviceType);
        if (program.programNode != kNoTreeItem) {
            tree->setItemText(program.programNode, name);
            tree->setItemData(program.programNode, program.pmtPid);
            tree->setItemImage(program.programNode, icon);
        } else {
            program.programNode = tree->insertItem(root, name, icon, program.pmtPid);
        }
        if (program.programNode == kNoTreeItem)
            return;
        // A node drawn before the SDT arrived has no lines yet. They belong above the streams
        // and the tree only appends, so streams already drawn are drawn again after them.
        if (program.programNumberLine == kNoTreeItem || program.providerLine == kNoTreeItem) {
            for (RenderProgram::Stream& stream : program.streams) {
                if (stream.position.node != kNoTreeItem)
                    tree->deleteItem(stream.position.node);
                stream.position = CProgramListTreePosition{};
            }
        }
        // For example, program 5 gives "Program No.: 5".
        setOrAppend(tree, program.programNode, program.programNumberLine, programNumberText(program.programNumber));
        setOrAppend(tree, program.programNode, program.providerLine,
                    "Provider: " + cleanText(program.providerName));
    } else if (program.programNode == kNoTreeItem) {
        program.programNode =
            tree->insertItem(root, programNumberText(program.programNumber), kOtherServiceIcon, program.pmtPid);
        if (program.programNode == kNoTreeItem)
            return;
    }

    // Without a PID list, program nodes are drawn but streams are not.
    if (pidList == nullptr)
        return;
    for (RenderProgram::Stream& stream : program.streams)
        renderStream(tree, program.programNode, stream.pid, pidList->getPidInfo(stream.pid), stream.position);
}

void CProgram_List::UpdateDisplay(CTreeCtrl* tree)
{
    if (tree == nullptr)
        return;
    std::lock_guard render(m_renderLock);

    std::vector<RenderProgram> programs;
    TreeItem root = kNoTreeItem;
    const CPID_List* pidList = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The stored handles belong to the tree given to SetTree; they would be wrong in another.
        if (m_tree != nullptr && m_tree != tree)
            return;
        root = m_root;
        pidList = m_pidList;
        programs = collectForRender();
    }

    // Drawing happens without m_lock, so the writers on the analysis side are not blocked
    // meanwhile. New handles go only into the copies.
    for (RenderProgram& program : programs)
        renderProgram(tree, root, pidList, program);

    {
        std::lock_guard lock(m_lock);
        storeHandles(programs);
    }

    if (root != kNoTreeItem)
        tree->expand(root);
}

// The names are copied raw, without cleanText, and stream PIDs come in ascending order from the
// map.
std::vector<ProgramSnapshot> CProgram_List::getSnapshot() const
{
    std::lock_guard lock(m_lock);
    std::vector<ProgramSnapshot> snapshot;
    snapshot.reserve(m_programs.size());
    for (const auto& [number, record] : m_programs) {
        ProgramSnapshot& program = snapshot.emplace_back();
        program.programNumber = number;
        program.pmtPid = record.pmtPid;
        program.serviceType = record.serviceType;
        program.hasService = record.hasService;
        program.providerName = record.providerName;
        program.serviceName = record.serviceName;
        program.streamPids.reserve(record.streams.size());
        for (const auto& [pid, stream] : record.streams)
            program.streamPids.push_back(pid);
    }
    return snapshot;
}

std::string CProgram_List::cleanText(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        // SDT texts are raw bytes in a DVB character table: compare them as unsigned.
        const auto byte = static_cast<unsigned char>(c);
        // Space and all control bytes are dropped, so "My TV" becomes "MyTV". Bytes 127 to 159 and
        // 255 are dropped as well.
        if ((byte >= 33 && byte <= 126) || (byte >= 160 && byte <= 254))
            clean.push_back(c);
    }
    return clean;
}

const char* CProgram_List::streamTypeText(unsigned streamType)
{
    static const char* const kTexts[] = {
        "Reserved",           // 0
        "Video",              // 1: ISO/IEC 11172-2
        "Video H262",         // 2
        "Audio",              // 3: ISO/IEC 11172-3
        "Audio",              // 4: ISO/IEC 13818-3
        "Private Section",    // 5
        "PES (Private Data)", // 6
        "MHEG",               // 7
        "Annex A",            // 8: DSM-CC
        "ITU-T Rec.",         // 9: H.222.1
        "13818-6 A",          // 10
        "13818-6 B",          // 11
        "13818-6 C",          // 12
        "13818-6 D",          // 13
        "Auxiliary",          // 14
        "Audio (ATDS)",       // 15
        "ISO 14496-2",        // 16
        "ISO 14496-3",        // 17
        "ISO 14496-1",        // 18
        "Reserved",           // 19
        "ISO 14496-1",        // 20
        "Metadata",           // 21
        "Metadata",           // 22
        "Metadata",           // 23
        "Metadata",           // 24
        "Metadata",           // 25
        "IPMP",               // 26
        "MPEG4",              // 27: H.264
    };
    // Stream types past the table read "Reserved" up to 127 and "User Private" from 128 on.
    if (streamType < std::size(kTexts))
        return kTexts[streamType];
    return streamType < 128 ? "Reserved" : "User Private";
}

int CProgram_List::streamTypeIcon(unsigned streamType)
{
    // Types 1 and 2 get the video icon and types 3, 4 and 15 the audio icon; every other type gets
    // the generic stream icon.
    switch (streamType) {
    case 1:
    case 2:
        return kVideoIcon;
    case 3:
    case 4:
    case 15:
        return kAudioIcon;
    default:
        return kOtherStreamIcon;
    }
}
