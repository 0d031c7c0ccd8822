/*
 * Adapts the analysis's tree and list controls to QTreeWidget. A tree handle is an item address,
 * converted both ways by itemOf and handleOf. Every item keeps its 64-bit data under
 * kItemDataRole, and tree items also keep their image index under kItemImageRole. Because icons
 * can arrive after items exist, showImage stores the index on each item, and setIcons then applies
 * icons to every item already present. The list view treats each top-level item as a row addressed
 * by its index.
 */
#include "zemstation/core/TreeWidgetView.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

namespace zem::core {

// The header spells the role as a plain number; this check ties it to Qt::UserRole when the code
// is built.
static_assert(kItemDataRole == Qt::UserRole);

namespace {

QString textOf(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TreeWidgetView::TreeWidgetView(QTreeWidget& tree) : m_tree(tree) {}

QTreeWidgetItem* TreeWidgetView::itemOf(TreeItem item)
{
    return reinterpret_cast<QTreeWidgetItem*>(item);
}

TreeItem TreeWidgetView::handleOf(QTreeWidgetItem* item)
{
    return reinterpret_cast<TreeItem>(item);
}

void TreeWidgetView::setIcons(const QList<QIcon>& icons)
{
    m_icons = icons;
    // Items inserted before (the analysis inserts its root as soon as it gets the tree) show
    // their images from now on as well.
    for (QTreeWidgetItemIterator it(&m_tree); *it; ++it) {
        bool known = false;
        // An item without an image role makes toInt report false, and that item keeps its icon as
        // it is.
        const int image = (*it)->data(0, kItemImageRole).toInt(&known);
        if (known)
            showImage(**it, image);
    }
}

void TreeWidgetView::showImage(QTreeWidgetItem& item, int image) const
{
    // The index is stored even when no icon exists for it yet: with two icons, image 3 gets no
    // icon now but shows icon 3 once setIcons is given at least four.
    item.setData(0, kItemImageRole, image);
    if (image >= 0 && image < m_icons.size())
        item.setIcon(0, m_icons[image]);
}

TreeItem TreeWidgetView::insertItem(TreeItem parent, const std::string& text, int image, std::int64_t data)
{
    auto* item = new QTreeWidgetItem(QStringList{textOf(text)});
    item->setData(0, kItemDataRole, static_cast<qlonglong>(data));
    showImage(*item, image);
    // kNoTreeItem as parent makes a top-level item; any other handle must be a live item of this
    // tree.
    if (parent == kNoTreeItem)
        m_tree.addTopLevelItem(item);
    else
        itemOf(parent)->addChild(item);
    return handleOf(item);
}

void TreeWidgetView::setItemText(TreeItem item, const std::string& text)
{
    if (item != kNoTreeItem)
        itemOf(item)->setText(0, textOf(text));
}

void TreeWidgetView::setItemData(TreeItem item, std::int64_t data)
{
    if (item != kNoTreeItem)
        itemOf(item)->setData(0, kItemDataRole, static_cast<qlonglong>(data));
}

void TreeWidgetView::setItemImage(TreeItem item, int image)
{
    if (item != kNoTreeItem)
        showImage(*itemOf(item), image);
}

void TreeWidgetView::deleteItem(TreeItem item)
{
    // Deleting an item takes it out of its parent or the widget, children included.
    delete itemOf(item);
}

void TreeWidgetView::deleteAllItems()
{
    // clear() deletes every item, so every handle handed out before becomes invalid.
    m_tree.clear();
}

void TreeWidgetView::expand(TreeItem item)
{
    if (item != kNoTreeItem)
        itemOf(item)->setExpanded(true);
}

void TreeWidgetView::setImageList(const TreeImageList& images)
{
    m_images = images;
}

void TreeWidgetView::setItemHeight(int pixels)
{
    m_itemHeight = pixels;
    // Every row of the analysis trees has the same height; a style rule sets it for all items,
    // present and future, without fixing their widths.
    m_tree.setUniformRowHeights(pixels > 0);
    // A zero or negative height drops both the rule and the uniform-height hint, leaving rows at
    // their natural height.
    m_tree.setStyleSheet(pixels > 0 ? QStringLiteral("QTreeView::item { height: %1px; }").arg(pixels) : QString());
}

ListWidgetView::ListWidgetView(QTreeWidget& list) : m_list(list) {}

QTreeWidgetItem* ListWidgetView::row(int index) const
{
    return m_list.topLevelItem(index);
}

int ListWidgetView::insertItem(const std::string& text)
{
    auto* item = new QTreeWidgetItem(QStringList{textOf(text)});
    m_list.addTopLevelItem(item);
    // addTopLevelItem appends, so the returned index equals the row count before the insert.
    return m_list.indexOfTopLevelItem(item);
}

void ListWidgetView::setItemText(int index, int column, const std::string& text)
{
    // topLevelItem gives null for an index out of range, so a bad row is ignored, and so is a
    // negative column.
    if (QTreeWidgetItem* item = row(index); item && column >= 0)
        item->setText(column, textOf(text));
}

void ListWidgetView::setItemData(int index, std::int64_t data)
{
    if (QTreeWidgetItem* item = row(index))
        item->setData(0, kItemDataRole, static_cast<qlonglong>(data));
}

void ListWidgetView::setCheck(int index, bool checked)
{
    if (QTreeWidgetItem* item = row(index)) {
        // The check box only appears and responds once the item is user-checkable; the flag is
        // added to the existing ones rather than replacing them.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace zem::core
