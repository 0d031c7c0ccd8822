#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/PidList.h"
#include "streamlens/Views.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// One elementary stream of a program. Its values come from the PID list; the entry keeps the
// stream's tree items, so replacing only the PID list does not orphan the program tree.
class STREAMLENS_API CProgPidInfo {
public:
    CProgramListTreePosition position;
};

// One program: its PMT PID, service texts and elementary-stream PIDs.
class STREAMLENS_API CProgramPids {
public:
    std::map<int, CProgPidInfo> streams;
    int pmtPid = kNullPid;
    int serviceType = 0;
    std::string providerName;
    std::string serviceName;
    int hasService = 0;
    TreeItem programNode = kNoTreeItem;
    TreeItem programNumberLine = kNoTreeItem;
    TreeItem providerLine = kNoTreeItem;
};

// A copy of one program for readers outside the display (command-line front end, tests).
struct ProgramSnapshot {
    int programNumber = 0;
    int pmtPid = kNullPid;
    int serviceType = 0;
    int hasService = 0;
    std::string providerName;  // raw bytes as the SDT gave them
    std::string serviceName;
    std::vector<int> streamPids;
};

// Programs of the stream as PAT, PMT and SDT announce them, rendered into the program tree.
class STREAMLENS_API CProgram_List {
public:
    explicit CProgram_List(CPID_List* pidList);
    virtual ~CProgram_List();
    CProgram_List(const CProgram_List&) = delete;
    CProgram_List& operator=(const CProgram_List&) = delete;

    // Stores the tree and puts the image list, the item height and the root item into it.
    void setTree(CTreeCtrl* tree);
    void setPidList(CPID_List* pidList);

    void addProgram(int programNumber);
    void setPmtPid(int programNumber, int pid);
    void addStream(int programNumber, int pid, int streamType);
    void setService(int programNumber, const std::string& provider, const std::string& serviceName, int serviceType);

    void UpdateDisplay(CTreeCtrl* tree);

    std::vector<ProgramSnapshot> getSnapshot() const;

    // The printable form of a service text: characters outside 33..126 and 160..254 removed.
    static std::string cleanText(const std::string& text);
    static const char* streamTypeText(unsigned streamType);
    static int streamTypeIcon(unsigned streamType);

private:
    struct RenderProgram;

    // Copies the programs with their tree handles, so the tree is drawn without holding m_lock.
    std::vector<RenderProgram> collectForRender() const;
    void storeHandles(const std::vector<RenderProgram>& rendered);
    static void renderProgram(CTreeCtrl* tree, TreeItem root, const CPID_List* pidList, RenderProgram& program);

    // Serialises whole renderings with each other and with SetTree and SetPidList: the handles
    // taken out of the map by one rendering are written back before anyone else looks at them, and
    // a PID list is never swapped out from under a rendering that reads it.
    std::mutex m_renderLock;
    mutable std::mutex m_lock;
    std::map<int, CProgramPids> m_programs;
    CTreeCtrl* m_tree = nullptr;
    TreeItem m_root = kNoTreeItem;
    CPID_List* m_pidList = nullptr;
};
