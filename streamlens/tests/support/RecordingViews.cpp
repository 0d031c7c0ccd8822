/*
 * Implements RecordingTree's throwing item lookup and its indented text dump, and the row store
 * behind RecordingList's overrides. Both keep state that tests read back afterwards.
 */
#include "streamlens/tests/support/RecordingViews.h"

#include <stdexcept>

namespace streamlens::test {

const MemoryTree::Item& RecordingTree::item(TreeItem id) const
{
    const Item* found = findItem(id);
    if (!found)
        throw std::out_of_range("no such tree item");
    return *found;
}

void RecordingTree::dumpItem(TreeItem id, int depth, std::string& out) const
{
    // Depth 2 gives four blanks. Children recurse depth first, so each subtree is listed right
    // below its parent.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += item(id).text;
    out += '\n';
    for (TreeItem child : item(id).children)
        dumpItem(child, depth + 1, out);
}

std::string RecordingTree::dump() const
{
    std::string out;
    for (TreeItem id : topLevel())
        dumpItem(id, 0, out);
    return out;
}

int RecordingList::insertItem(const std::string& text)
{
    rows.push_back(Row{{text}, 0, false});
    // Rows are only ever appended, so the new row's index is the old row count.
    return static_cast<int>(rows.size()) - 1;
}

void RecordingList::setItemText(int row, int column, const std::string& text)
{
    // at() throws for a row that was never inserted.
    auto& columns = rows.at(static_cast<std::size_t>(row)).columns;
    // Columns grow on demand: setting column 3 of a one-column row adds empty texts for columns 1
    // and 2.
    if (columns.size() <= static_cast<std::size_t>(column))
        columns.resize(static_cast<std::size_t>(column) + 1);
    columns[static_cast<std::size_t>(column)] = text;
}

}  // namespace streamlens::test
