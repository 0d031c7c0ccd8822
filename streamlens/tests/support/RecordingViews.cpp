#include "streamlens/tests/support/RecordingViews.h"

#include <algorithm>
#include <stdexcept>

namespace streamlens::test {

TreeItem RecordingTree::insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data)
{
    if (parent != kNoTreeItem && !exists(parent))
        throw std::logic_error("insert under an item that does not exist");
    const TreeItem id = m_next++;
    m_items[id] = Item{parent, text, image, data, false, {}};
    if (parent == kNoTreeItem)
        m_topLevel.push_back(id);
    else
        m_items[parent].children.push_back(id);
    return id;
}

void RecordingTree::setItemText(TreeItem item, const std::string& text) { m_items.at(item).text = text; }
void RecordingTree::setItemData(TreeItem item, std::int64_t data) { m_items.at(item).data = data; }
void RecordingTree::setItemImage(TreeItem item, int image) { m_items.at(item).image = image; }
void RecordingTree::expand(TreeItem item) { m_items.at(item).expanded = true; }

void RecordingTree::erase(TreeItem id)
{
    for (TreeItem child : m_items.at(id).children)
        erase(child);
    m_items.erase(id);
}

void RecordingTree::deleteItem(TreeItem item)
{
    const TreeItem parent = m_items.at(item).parent;
    auto& siblings = parent == kNoTreeItem ? m_topLevel : m_items.at(parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    erase(item);
}

void RecordingTree::deleteAllItems()
{
    ++deleteAllCount;
    m_items.clear();
    m_topLevel.clear();
}

std::vector<std::string> RecordingTree::childTexts(TreeItem id) const
{
    std::vector<std::string> texts;
    for (TreeItem child : children(id))
        texts.push_back(item(child).text);
    return texts;
}

TreeItem RecordingTree::find(TreeItem parent, const std::string& text) const
{
    for (TreeItem child : children(parent))
        if (item(child).text == text)
            return child;
    return kNoTreeItem;
}

void RecordingTree::dumpItem(TreeItem id, int depth, std::string& out) const
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += item(id).text;
    out += '\n';
    for (TreeItem child : item(id).children)
        dumpItem(child, depth + 1, out);
}

std::string RecordingTree::dump() const
{
    std::string out;
    for (TreeItem id : m_topLevel)
        dumpItem(id, 0, out);
    return out;
}

int RecordingList::insertItem(const std::string& text)
{
    rows.push_back(Row{{text}, 0, false});
    return static_cast<int>(rows.size()) - 1;
}

void RecordingList::setItemText(int row, int column, const std::string& text)
{
    auto& columns = rows.at(static_cast<std::size_t>(row)).columns;
    if (columns.size() <= static_cast<std::size_t>(column))
        columns.resize(static_cast<std::size_t>(column) + 1);
    columns[static_cast<std::size_t>(column)] = text;
}

}  // namespace streamlens::test
