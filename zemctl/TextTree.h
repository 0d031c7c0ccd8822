#pragma once

#include "streamlens/Views.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zemctl {

class JsonWriter;

// A tree view that keeps its items in memory, for the analysis to render into; printed as an
// indented outline or written as nested JSON objects. Icons, item data and the expanded state are
// kept but not shown.
class TextTree : public CTreeCtrl {
public:
    TreeItem insertItem(TreeItem parent, const std::string& text, int image = 0, std::int64_t data = 0) override;
    void setItemText(TreeItem item, const std::string& text) override;
    void setItemData(TreeItem item, std::int64_t data) override;
    void setItemImage(TreeItem item, int image) override;
    void deleteItem(TreeItem item) override;
    void deleteAllItems() override;
    void expand(TreeItem item) override;
    void setImageList(const TreeImageList&) override {}
    void setItemHeight(int) override {}

    // One line per item, indented by two blanks per level; line breaks at the end of a text are
    // left out.
    void print(std::ostream& out) const;
    std::string text() const;
    // The top-level items as an array of {"text", "children"} objects.
    void writeJson(JsonWriter& json) const;

    bool isEmpty() const { return m_topLevel.empty(); }
    const std::vector<TreeItem>& topLevel() const { return m_topLevel; }
    std::vector<TreeItem> children(TreeItem item) const;
    std::string itemText(TreeItem item) const;

private:
    struct Item {
        TreeItem parent = kNoTreeItem;
        std::string text;
        int image = 0;
        std::int64_t data = 0;
        bool expanded = false;
        std::vector<TreeItem> children;
    };

    Item* find(TreeItem item);
    void erase(TreeItem item);
    void printItem(std::ostream& out, TreeItem item, int depth) const;
    void writeItem(JsonWriter& json, TreeItem item) const;

    std::map<TreeItem, Item> m_items;
    std::vector<TreeItem> m_topLevel;
    TreeItem m_next = 1;
};

}  // namespace zemctl
