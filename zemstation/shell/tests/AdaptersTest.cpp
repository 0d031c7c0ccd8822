// The small pieces the pages and the window build on: the tree and list views the analysis fills,
// the command line, and how two board params are compared.

#include "zemstation/shell/CommandLine.h"
#include "zemstation/shell/core/CurrentBoard.h"
#include "zemstation/shell/core/TreeWidgetView.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>

namespace zem::shell {
namespace {

TEST(TreeWidgetView, BuildsTheTreeTheAnalysisDescribes)
{
    QTreeWidget tree;
    TreeWidgetView view(tree);
    view.setItemHeight(18);
    const TreeItem program = view.insertItem(kNoTreeItem, "Program 1", 2, 100);
    const TreeItem pid = view.insertItem(program, "PID 0x0100 Video", 3, 256);
    const TreeItem removed = view.insertItem(program, "PID 0x0101", 3, 257);
    view.setItemText(pid, "PID 0x0100 MPEG-2 Video");
    view.setItemData(pid, 0x1234567890LL);
    view.expand(program);
    view.deleteItem(removed);

    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree.topLevelItem(0);
    EXPECT_EQ(top->text(0), QStringLiteral("Program 1"));
    EXPECT_EQ(top->data(0, kItemDataRole).toLongLong(), 100);
    EXPECT_TRUE(top->isExpanded());
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0)->text(0), QStringLiteral("PID 0x0100 MPEG-2 Video"));
    EXPECT_EQ(top->child(0)->data(0, kItemDataRole).toLongLong(), 0x1234567890LL);
    EXPECT_EQ(view.itemHeight(), 18);
    EXPECT_TRUE(tree.uniformRowHeights());
    EXPECT_TRUE(tree.styleSheet().contains(QStringLiteral("height: 18px")));
    EXPECT_EQ(TreeWidgetView::handleOf(top->child(0)), pid);

    view.deleteAllItems();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST(ListWidgetView, FillsRowsColumnsAndChecks)
{
    QTreeWidget list;
    list.setColumnCount(3);
    ListWidgetView view(list);
    EXPECT_EQ(view.insertItem("0x0000"), 0);
    EXPECT_EQ(view.insertItem("0x1FFF"), 1);
    view.setItemText(1, 2, "12,345 bit/s");
    view.setItemData(1, 8191);
    view.setCheck(1, true);
    view.setCheck(0, false);
    // Rows that do not exist are ignored.
    view.setItemText(5, 0, "none");
    view.setCheck(-1, true);

    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(1)->text(0), QStringLiteral("0x1FFF"));
    EXPECT_EQ(list.topLevelItem(1)->text(2), QStringLiteral("12,345 bit/s"));
    EXPECT_EQ(list.topLevelItem(1)->data(0, kItemDataRole).toLongLong(), 8191);
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST(CommandLine, OnlyTheRegsSwitchCounts)
{
    struct Case {
        QStringList arguments;
        bool regs;
    };
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("-regs")}, true},
        {{QStringLiteral("/REGS")}, true},
        {{QStringLiteral("-Regs"), QStringLiteral("file.ts")}, true},
        {{QStringLiteral("regs")}, false},
        {{QStringLiteral("-regsx"), QStringLiteral("--regs")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCmdLineZEM::parse(c.arguments).regs, c.regs) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(CurrentBoard, ParamsAreComparedByTheirFields)
{
    const std::string first = "\\\\?\\USB#VID_1234&PID_0034#1-1#{G}";
    const std::string copy = first;
    const std::string other = "\\\\?\\USB#VID_1234&PID_0034#1-2#{G}";
    EXPECT_TRUE(sameBoardParams({first.c_str(), 3}, {copy.c_str(), 3}));
    EXPECT_FALSE(sameBoardParams({first.c_str(), 3}, {copy.c_str(), 4}));
    EXPECT_FALSE(sameBoardParams({first.c_str(), 3}, {other.c_str(), 3}));
    EXPECT_TRUE(sameBoardParams({nullptr, -1}, {nullptr, -1}));
    EXPECT_FALSE(sameBoardParams({nullptr, -1}, {first.c_str(), -1}));
}

} // namespace
} // namespace zem::shell
