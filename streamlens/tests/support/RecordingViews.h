#pragma once

// Tree and list views that keep every item, so tests read back exactly what was rendered.

#include "streamlens/Views.h"

#include <map>
#include <string>
#include <vector>

namespace streamlens::test {

class RecordingTree : public CTreeCtrl {
public:
    struct Item {
        TreeItem parent = kNoTreeItem;
        std::string text;
        int image = 0;
        std::int64_t data = 0;
        bool expanded = false;
        std::vector<TreeItem> children;
    };

    TreeItem insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data) override;
    void setItemText(TreeItem item, const std::string& text) override;
    void setItemData(TreeItem item, std::int64_t data) override;
    void setItemImage(TreeItem item, int image) override;
    void deleteItem(TreeItem item) override;
    void deleteAllItems() override;
    void expand(TreeItem item) override;
    void setImageList(const TreeImageList& images) override { imageList = images; }
    void setItemHeight(int pixels) override { itemHeight = pixels; }

    const Item& item(TreeItem id) const { return m_items.at(id); }
    bool exists(TreeItem id) const { return m_items.count(id) != 0; }
    const std::vector<TreeItem>& topLevel() const { return m_topLevel; }
    std::vector<TreeItem> children(TreeItem id) const { return id ? item(id).children : m_topLevel; }
    std::vector<std::string> childTexts(TreeItem id) const;
    // The child of parent whose text is text (kNoTreeItem when none).
    TreeItem find(TreeItem parent, const std::string& text) const;
    // One line per item, indented by two blanks per level.
    std::string dump() const;
    std::size_t size() const { return m_items.size(); }

    TreeImageList imageList;
    int itemHeight = 0;
    int deleteAllCount = 0;

private:
    void dumpItem(TreeItem id, int depth, std::string& out) const;
    void erase(TreeItem id);

    std::map<TreeItem, Item> m_items;
    std::vector<TreeItem> m_topLevel;
    TreeItem m_next = 1;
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
