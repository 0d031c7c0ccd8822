#include "zemctl/TextTree.h"

#include "zemctl/JsonWriter.h"

#include <sstream>

namespace zemctl {

std::string TextTree::itemText(TreeItem item) const
{
    const Item* found = findItem(item);
    return found ? found->text : std::string{};
}

void TextTree::printItem(std::ostream& out, TreeItem item, int depth) const
{
    const Item& entry = *findItem(item);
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
    for (TreeItem item : topLevel())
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
    const Item& entry = *findItem(item);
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
    for (TreeItem item : topLevel())
        writeItem(json, item);
    json.endArray();
}

}  // namespace zemctl
