#pragma once

#include "streamlens/Base/Export.h"

#include <cstdint>
#include <string>

// The tree and list views the analysis renders into. The library only sees these interfaces;
// the station adapts them to its widgets, tests record every call.

// Opaque handle of a tree item, owned by the view. 0 is "no item"; as a parent it means the
// view's top level.
using TreeItem = std::uintptr_t;
inline constexpr TreeItem kNoTreeItem = 0;

// The icon strip a tree shows: images of a fixed width cut from one bitmap, with a mask colour.
struct TreeImageList {
    int bitmapResource = 0;
    int imageWidth = 0;
    std::uint32_t maskColour = 0;  // 0x00BBGGRR
};

class STREAMLENS_API CTreeCtrl {
public:
    virtual ~CTreeCtrl() = default;

    // Appends an item as the last child of parent (kNoTreeItem: the top level).
    virtual TreeItem insertItem(TreeItem parent, const std::string& text, int image = 0,
                                std::int64_t data = 0) = 0;
    virtual void setItemText(TreeItem item, const std::string& text) = 0;
    virtual void setItemData(TreeItem item, std::int64_t data) = 0;
    virtual void setItemImage(TreeItem item, int image) = 0;
    virtual void deleteItem(TreeItem item) = 0;
    virtual void deleteAllItems() = 0;
    virtual void expand(TreeItem item) = 0;
    virtual void setImageList(const TreeImageList& images) = 0;
    virtual void setItemHeight(int pixels) = 0;
};

class STREAMLENS_API CListCtrl {
public:
    virtual ~CListCtrl() = default;

    // Appends a row with text in column 0 and returns its index.
    virtual int insertItem(const std::string& text) = 0;
    virtual void setItemText(int row, int column, const std::string& text) = 0;
    virtual void setItemData(int row, std::int64_t data) = 0;
    virtual void setCheck(int row, bool checked) = 0;
};
