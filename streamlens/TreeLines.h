#pragma once

#include "streamlens/Views.h"

#include <string>

namespace streamlens {

// Replaces the text of a line already in the tree, else appends it under parent and keeps its
// handle: the renderers update their trees in place.
inline void setOrAppend(CTreeCtrl* tree, TreeItem parent, TreeItem& line, const std::string& text)
{
    if (line != kNoTreeItem)
        tree->setItemText(line, text);
    else
        line = tree->insertItem(parent, text);
}

}  // namespace streamlens
