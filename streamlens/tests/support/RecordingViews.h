#pragma once

// Tree and list views that keep every item, so tests read back exactly what was rendered.

#include "streamlens/MemoryTree.h"
#include "streamlens/Views.h"

#include <string>
#include <vector>

namespace streamlens::test {

// A memory tree that also keeps the display settings and counts clearings; reading an item that
// does not exist is a test failure (it throws).
class RecordingTree : public MemoryTree {
public:
    void setImageList(const TreeImageList& images) override { imageList = images; }
    void setItemHeight(int pixels) override { itemHeight = pixels; }
    void deleteAllItems() override
    {
        ++deleteAllCount;
        MemoryTree::deleteAllItems();
    }

    const Item& item(TreeItem id) const;
    bool exists(TreeItem id) const { return findItem(id) != nullptr; }
    TreeItem find(TreeItem parent, const std::string& text) const { return findChild(parent, text); }
    // One line per item, indented by two blanks per level.
    std::string dump() const;

    TreeImageList imageList;
    int itemHeight = 0;
    int deleteAllCount = 0;

private:
    void dumpItem(TreeItem id, int depth, std::string& out) const;
};

class RecordingList : public CListCtrl {
public:
    struct Row {
        std::vector<std::string> columns;
        std::int64_t data = 0;
        bool checked = false;
    };

    int insertItem(const std::string& text) override;
    void setItemText(int row, int column, const std::string& text) override;
    void setItemData(int row, std::int64_t data) override { rows.at(static_cast<std::size_t>(row)).data = data; }
    void setCheck(int row, bool checked) override { rows.at(static_cast<std::size_t>(row)).checked = checked; }

    std::vector<Row> rows;
};

}  // namespace streamlens::test
