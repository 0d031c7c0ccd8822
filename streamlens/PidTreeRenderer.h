#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/PidTable.h"
#include "streamlens/Views.h"

#include <string>

class CPID_List;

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

namespace streamlens {

// The "Pid list" tree: one node per known PID with its bitrate, PCR rate, scrambling, info text
// and error counts, updated in place. Display thread only; it reads the list's numbers unlocked
// and its texts under the list's lock.
class STREAMLENS_API PidTreeRenderer {
public:
    // Stores the tree and, when there is one, appends the root item "Pid list" to its top level.
    void setTree(CTreeCtrl* tree);
    // Renders every known PID of list, in ascending order, under the root.
    void render(CTreeCtrl* tree, const CPID_List& list);

    // Option 0: "%.02f %s" with K, M or G; option 1: grouped digits as 1.234.567,89.
    static std::string scaleValue(double value, int option);

private:
    TreeItem m_root = kNoTreeItem;
    PidTable<CPidListTreePosition> m_positions;
};

}  // namespace streamlens
