/*
 * Keeps a tree in memory. A map from id to Item holds each item's parent, text, image, data,
 * expanded flag and ordered child ids, and m_topLevel lists the roots in order. insertItem takes
 * ids from m_next, and nothing shown resets m_next, so deleted ids are not reused. An unknown id
 * gets null or an empty result, and setters ignore it.
 */
#include "streamlens/MemoryTree.h"

#include <algorithm>

MemoryTree::Item* MemoryTree::mutableItem(TreeItem item)
{
    const auto it = m_items.find(item);
    return it == m_items.end() ? nullptr : &it->second;
}

const MemoryTree::Item* MemoryTree::findItem(TreeItem item) const
{
    const auto it = m_items.find(item);
    return it == m_items.end() ? nullptr : &it->second;
}

TreeItem MemoryTree::insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data)
{
    // An unknown parent inserts nothing.
    if (parent != kNoTreeItem && !findItem(parent))
        return kNoTreeItem;
    const TreeItem id = m_next++;
    m_items.emplace(id, Item{parent, text, image, data, false, {}});
    // A new item goes last among its siblings, so child lists keep insertion order.
    if (parent == kNoTreeItem)
        m_topLevel.push_back(id);
    else
        m_items.at(parent).children.push_back(id);
    return id;
}

void MemoryTree::setItemText(TreeItem item, const std::string& text)
{
    if (Item* found = mutableItem(item))
        found->text = text;
}

void MemoryTree::setItemData(TreeItem item, std::int64_t data)
{
    if (Item* found = mutableItem(item))
        found->data = data;
}

void MemoryTree::setItemImage(TreeItem item, int image)
{
    if (Item* found = mutableItem(item))
        found->image = image;
}

void MemoryTree::expand(TreeItem item)
{
    if (Item* found = mutableItem(item))
        found->expanded = true;
}

void MemoryTree::erase(TreeItem item)
{
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        const TreeItem next = pending.back();
        pending.pop_back();
        const auto it = m_items.find(next);
        if (it == m_items.end())
            continue;
        // The children are queued before the entry is erased, because erasing it destroys their
        // vector.
        pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        m_items.erase(it);
    }
}

void MemoryTree::deleteItem(TreeItem item)
{
    const Item* found = findItem(item);
    if (!found)
        return;
    // The item is unlinked from its sibling list first, since erase only drops map entries.
    std::vector<TreeItem>& siblings = found->parent == kNoTreeItem ? m_topLevel : m_items.at(found->parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    erase(item);
}

void MemoryTree::deleteAllItems()
{
    // m_next keeps counting after this.
    m_items.clear();
    m_topLevel.clear();
}

std::vector<TreeItem> MemoryTree::children(TreeItem item) const
{
    // kNoTreeItem stands for the root, so this lists top-level items; each result is a copy.
    if (item == kNoTreeItem)
        return m_topLevel;
    const Item* found = findItem(item);
    return found ? found->children : std::vector<TreeItem>{};
}

std::vector<std::string> MemoryTree::childTexts(TreeItem item) const
{
    std::vector<std::string> texts;
    for (TreeItem child : children(item))
        texts.push_back(m_items.at(child).text);
    return texts;
}

TreeItem MemoryTree::findChild(TreeItem parent, const std::string& text) const
{
    // The first child in sibling order whose text matches exactly wins.
    for (TreeItem child : children(parent))
        if (m_items.at(child).text == text)
            return child;
    return kNoTreeItem;
}
