#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/Views.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A tree view that keeps its items in memory, for readers without a widget: the command-line front
// end prints it, tests read it back. Calls on items that do not exist are ignored, as a widget
// would.
class STREAMLENS_API MemoryTree : public CTreeCtrl {
public:
    struct Item {
        TreeItem parent = kNoTreeItem;
        std::string text;
        int image = 0;
        std::int64_t data = 0;
        bool expanded = false;
        std::vector<TreeItem> children;
    };

    TreeItem insertItem(TreeItem parent, const std::string& text, int image = 0, std::int64_t data = 0) override;
    void setItemText(TreeItem item, const std::string& text) override;
    void setItemData(TreeItem item, std::int64_t data) override;
    void setItemImage(TreeItem item, int image) override;
    void deleteItem(TreeItem item) override;
    void deleteAllItems() override;
    void expand(TreeItem item) override;
    void setImageList(const TreeImageList&) override {}
    void setItemHeight(int) override {}

    // nullptr when there is no such item.
    const Item* findItem(TreeItem item) const;
    const std::vector<TreeItem>& topLevel() const { return m_topLevel; }
    // Children of item; kNoTreeItem gives the top level.
    std::vector<TreeItem> children(TreeItem item) const;
    std::vector<std::string> childTexts(TreeItem item) const;
    // The first child of parent with this text, kNoTreeItem when none.
    TreeItem findChild(TreeItem parent, const std::string& text) const;
    std::size_t size() const { return m_items.size(); }
    bool isEmpty() const { return m_topLevel.empty(); }

private:
    Item* mutableItem(TreeItem item);
    void erase(TreeItem item);

    std::map<TreeItem, Item> m_items;
    std::vector<TreeItem> m_topLevel;
    TreeItem m_next = 1;
};
