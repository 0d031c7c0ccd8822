// The small pieces the pages and the window build on: the tree and list views the analysis fills,
// the command line, and how two board params are compared.

#include "zemstation/shell/CommandLine.h"
#include "zemstation/core/AnalysisTrees.h"
#include "zemstation/core/BufferScope.h"
#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/TreeWidgetView.h"

#include <QImage>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>

namespace zem::core {
namespace {

// Builds a program with two PIDs, renames and tags one, expands the program and deletes the other.
// The widget must then hold only the surviving PID under the expanded program, with its data in
// kItemDataRole, including a value wider than 32 bits.
TEST(TreeWidgetView, BuildsTheTreeTheAnalysisDescribes)
{
    QTreeWidget tree;
    TreeWidgetView view(tree);
    // An item height of 18 must switch on uniform row heights and appear in the style sheet as
    // "height: 18px".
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
    // handleOf maps a widget item back to the handle insertItem returned for it.
    EXPECT_EQ(TreeWidgetView::handleOf(top->child(0)), pid);

    view.deleteAllItems();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

// QIcon has no equality, so the 16-pixel renders are compared. An item without an icon never
// matches.
bool showsIcon(const QTreeWidgetItem& item, const QIcon& icon)
{
    return !item.icon(0).isNull() && item.icon(0).pixmap(16).toImage() == icon.pixmap(16).toImage();
}

// The analysis inserts its root as soon as it is given the tree, before anyone gives icons.
TEST(TreeWidgetView, IconsGivenLaterShowOnTheItemsAlreadyThere)
{
    // Items already in the tree get their icons once setIcons is called, by each item's image
    // index. Index 42 has no icon, so that item stays without one but keeps 42 in kItemImageRole.
    // "Video", inserted afterwards with index 2, is the root's second child.
    QTreeWidget tree;
    TreeWidgetView view(tree);
    const TreeItem root = view.insertItem(kNoTreeItem, "Program Information", 1);
    const TreeItem unknown = view.insertItem(root, "No icon", 42);
    const QList<QIcon> icons = AnalysisTrees::programTreeIcons();
    view.setIcons(icons);
    view.insertItem(root, "Video", 2);

    QTreeWidgetItem* top = tree.topLevelItem(0);
    EXPECT_TRUE(showsIcon(*top, icons[1]));
    EXPECT_TRUE(TreeWidgetView::itemOf(unknown)->icon(0).isNull());
    EXPECT_EQ(TreeWidgetView::itemOf(unknown)->data(0, kItemImageRole).toInt(), 42);
    EXPECT_TRUE(showsIcon(*top->child(1), icons[2]));
}

// Eight drawn icons for the analysis' image indexes 1..8, each also at twice the size; index 0 is
// not used.
TEST(AnalysisTrees, ProgramTreeHasItsIconsFromTheFirstItemOn)
{
    // Index 0 is a null placeholder, so nine entries cover images 1..8.
    const QList<QIcon> icons = AnalysisTrees::programTreeIcons();
    ASSERT_EQ(icons.size(), 9);
    EXPECT_TRUE(icons[0].isNull());
    for (int i = 1; i < icons.size(); ++i) {
        EXPECT_FALSE(icons[i].isNull()) << i;
        EXPECT_EQ(icons[i].availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)})) << i;
        // A screen of twice the density gets the drawing at 32 pixels, not the small one enlarged.
        EXPECT_EQ(icons[i].pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32)) << i;
        // Every icon is compared with each earlier one, so no two indexes may draw alike.
        for (int j = 1; j < i; ++j)
            EXPECT_FALSE(icons[i].pixmap(16).toImage() == icons[j].pixmap(16).toImage()) << i << " looks like " << j;
    }
    // A freshly built AnalysisTrees must already have the program tree's root, drawn with icon 1.
    AnalysisTrees trees;
    ASSERT_EQ(trees.programTree().topLevelItemCount(), 1);
    EXPECT_TRUE(showsIcon(*trees.programTree().topLevelItem(0), icons[1]));
}

TEST(BufferScope, LegendsAndLevelsKeptInRange)
{
    // Only legends 0..2 exist. Setting index 5 is ignored, and reading it gives an empty string.
    core::BufferScope scope;
    EXPECT_EQ(scope.legend(0), QStringLiteral("Software"));
    EXPECT_EQ(scope.legend(1), QStringLiteral("Hardware"));
    EXPECT_EQ(scope.legend(2), QStringLiteral("LowLevel"));
    scope.setLegend(0, QStringLiteral("Software 10Mb"));
    scope.setLegend(5, QStringLiteral("ignored"));
    EXPECT_EQ(scope.legend(0), QStringLiteral("Software 10Mb"));
    EXPECT_TRUE(scope.legend(5).isEmpty());

    EXPECT_EQ(scope.latestSample(), std::nullopt);
    // Levels are clamped into 0..255: -5 becomes 0, 999 becomes 255, and 128 stays.
    scope.addSample({-5, 128, 999});
    EXPECT_EQ(scope.latestSample(), (std::array<int, 3>{0, 128, 255}));
    scope.clear();
    EXPECT_EQ(scope.latestSample(), std::nullopt);
}

TEST(ListWidgetView, FillsRowsColumnsAndChecks)
{
    // A three-column QTreeWidget serves as the list. insertItem returns the new row's index, 0
    // then 1.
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
    // The row's data is kept in column 0 under kItemDataRole; 8191 is the row's 0x1FFF.
    EXPECT_EQ(list.topLevelItem(1)->data(0, kItemDataRole).toLongLong(), 8191);
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST(CommandLine, OnlyTheRegsSwitchCounts)
{
    // The switch counts with "-" or "/" and in any case, but only as the whole word "regs". A bare
    // "regs", "-regsx" and "--regs" do not count, and an argument after the switch does not
    // matter.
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
        EXPECT_EQ(shell::CCmdLineZEM::parse(c.arguments).regs, c.regs) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(CurrentBoard, ParamsAreComparedByTheirFields)
{
    // The paths are separate string objects, so equality must compare their texts, not their
    // pointers. A path that differs in one character, or a different second field, makes two
    // params differ.
    const std::string first = "\\\\?\\USB#VID_1234&PID_0034#1-1#{G}";
    const std::string copy = first;
    const std::string other = "\\\\?\\USB#VID_1234&PID_0034#1-2#{G}";
    EXPECT_TRUE(sameBoardParams({first.c_str(), 3}, {copy.c_str(), 3}));
    EXPECT_FALSE(sameBoardParams({first.c_str(), 3}, {copy.c_str(), 4}));
    EXPECT_FALSE(sameBoardParams({first.c_str(), 3}, {other.c_str(), 3}));
    // Two null paths with equal second fields are the same. A null path against a real one is not.
    EXPECT_TRUE(sameBoardParams({nullptr, -1}, {nullptr, -1}));
    EXPECT_FALSE(sameBoardParams({nullptr, -1}, {first.c_str(), -1}));
}

} // namespace
} // namespace zem::core
