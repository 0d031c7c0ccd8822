#include "zemctl/TextTree.h"

#include "zemctl/JsonWriter.h"

#include <algorithm>
#include <sstream>

namespace zemctl {

TextTree::Item* TextTree::find(TreeItem item)
{
    const auto it = m_items.find(item);
    return it == m_items.end() ? nullptr : &it->second;
}

TreeItem TextTree::insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data)
{
    // An item under a parent that is gone goes nowhere; the library never does this, but a view
    // must not fall over when it does.
    if (parent != kNoTreeItem && !find(parent))
        return kNoTreeItem;
    const TreeItem id = m_next++;
    m_items.emplace(id, Item{parent, text, image, data, false, {}});
    if (parent == kNoTreeItem)
        m_topLevel.push_back(id);
    else
        m_items.at(parent).children.push_back(id);
    return id;
}

void TextTree::setItemText(TreeItem item, const std::string& text)
{
    if (Item* found = find(item))
        found->text = text;
}

void TextTree::setItemData(TreeItem item, std::int64_t data)
{
    if (Item* found = find(item))
        found->data = data;
}

void TextTree::setItemImage(TreeItem item, int image)
{
    if (Item* found = find(item))
        found->image = image;
}

void TextTree::expand(TreeItem item)
{
    if (Item* found = find(item))
        found->expanded = true;
}

void TextTree::erase(TreeItem item)
{
    const auto it = m_items.find(item);
    if (it == m_items.end())
        return;
    const std::vector<TreeItem> children = it->second.children;
    m_items.erase(it);
    for (TreeItem child : children)
        erase(child);
}

void TextTree::deleteItem(TreeItem item)
{
    Item* found = find(item);
    if (!found)
        return;
    std::vector<TreeItem>& siblings = found->parent == kNoTreeItem ? m_topLevel : m_items.at(found->parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    erase(item);
}

void TextTree::deleteAllItems()
{
    m_items.clear();
    m_topLevel.clear();
}

std::vector<TreeItem> TextTree::children(TreeItem item) const
{
    if (item == kNoTreeItem)
        return m_topLevel;
    const auto it = m_items.find(item);
    return it == m_items.end() ? std::vector<TreeItem>{} : it->second.children;
}

std::string TextTree::itemText(TreeItem item) const
{
    const auto it = m_items.find(item);
    return it == m_items.end() ? std::string{} : it->second.text;
}

void TextTree::printItem(std::ostream& out, TreeItem item, int depth) const
{
    const Item& entry = m_items.at(item);
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    // The TDT line carries the C library's time text with its line break at the end; a line break
    // inside a text goes on at the item's indentation, so the outline keeps its shape.
    std::string text = entry.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    out << indent;
    for (char c : text) {
        if (c == '\n')
            out << '\n' << indent;
        else if (c != '\r')
            out << c;
    }
    out << '\n';
    for (TreeItem child : entry.children)
        printItem(out, child, depth + 1);
}

void TextTree::print(std::ostream& out) const
{
    for (TreeItem item : m_topLevel)
        printItem(out, item, 0);
}

std::string TextTree::text() const
{
    std::ostringstream out;
    print(out);
    return out.str();
}

void TextTree::writeItem(JsonWriter& json, TreeItem item) const
{
    const Item& entry = m_items.at(item);
    json.beginObject();
    json.key("text").value(entry.text);
    json.key("children").beginArray();
    for (TreeItem child : entry.children)
        writeItem(json, child);
    json.endArray();
    json.endObject();
}

void TextTree::writeJson(JsonWriter& json) const
{
    json.beginArray();
    for (TreeItem item : m_topLevel)
        writeItem(json, item);
    json.endArray();
}

}  // namespace zemctl
