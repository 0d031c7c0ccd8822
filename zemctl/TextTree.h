#pragma once

#include "streamlens/MemoryTree.h"

#include <ostream>
#include <string>

namespace zemctl {

class JsonWriter;

// The analysis renders into it; printed as an indented outline or written as nested JSON objects.
// Icons, item data and the expanded state are kept but not shown.
class TextTree : public MemoryTree {
public:
    // One line per item, indented by two blanks per level; line breaks at the end of a text are
    // left out.
    void print(std::ostream& out) const;
    std::string text() const;
    // The top-level items as an array of {"text", "children"} objects.
    void writeJson(JsonWriter& json) const;
    std::string itemText(TreeItem item) const;

private:
    void printItem(std::ostream& out, TreeItem item, int depth) const;
    void writeItem(JsonWriter& json, TreeItem item) const;
};

}  // namespace zemctl
