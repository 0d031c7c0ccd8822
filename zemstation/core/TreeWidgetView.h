#pragma once

// The analysis renders into CTreeCtrl and CListCtrl; these adapt them to a QTreeWidget. A tree
// item handle is the QTreeWidgetItem's address; the view owns the items through the widget.

#include "streamlens/Views.h"

#include <QIcon>
#include <QList>

class QTreeWidget;
class QTreeWidgetItem;

namespace zem::core {

class TreeWidgetView final : public CTreeCtrl {
public:
    explicit TreeWidgetView(QTreeWidget& tree);

    // The icons the image indexes of the items select, also of the items already there; the
    // analysis only names a bitmap resource, so the owner of the tree gives the icons.
    void setIcons(const QList<QIcon>& icons);

    TreeItem insertItem(TreeItem parent, const std::string& text, int image = 0,
                        std::int64_t data = 0) override;
    void setItemText(TreeItem item, const std::string& text) override;
    void setItemData(TreeItem item, std::int64_t data) override;
    void setItemImage(TreeItem item, int image) override;
    void deleteItem(TreeItem item) override;
    void deleteAllItems() override;
    void expand(TreeItem item) override;
    void setImageList(const TreeImageList& images) override;
    void setItemHeight(int pixels) override;

    const TreeImageList& imageList() const { return m_images; }
    int itemHeight() const { return m_itemHeight; }

    static QTreeWidgetItem* itemOf(TreeItem item);
    static TreeItem handleOf(QTreeWidgetItem* item);

private:
    void showImage(QTreeWidgetItem& item, int image) const;

    QTreeWidget& m_tree;
    QList<QIcon> m_icons;
    TreeImageList m_images;
    int m_itemHeight = 0;
};

// A QTreeWidget used as a report list: one top-level item per row, columns as the widget has them.
class ListWidgetView final : public CListCtrl {
public:
    explicit ListWidgetView(QTreeWidget& list);

    int insertItem(const std::string& text) override;
    void setItemText(int row, int column, const std::string& text) override;
    void setItemData(int row, std::int64_t data) override;
    void setCheck(int row, bool checked) override;

private:
    QTreeWidgetItem* row(int index) const;

    QTreeWidget& m_list;
};

// The item data role both views store their 64-bit data under.
inline constexpr int kItemDataRole = 0x0100; // Qt::UserRole
// The role a tree item keeps its image index under.
inline constexpr int kItemImageRole = kItemDataRole + 1;

} // namespace zem::core
