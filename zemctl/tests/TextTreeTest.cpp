/*
 * Checks TextTree's plain outline and its JSON form. The outline indents two spaces per depth, and
 * removed items vanish together with their subtrees. Handles of removed items are ignored. Line
 * breaks split outline lines but stay escaped inside JSON strings.
 */
#include "zemctl/JsonWriter.h"
#include "zemctl/TextTree.h"

#include <gtest/gtest.h>

namespace {

using zemctl::JsonWriter;
using zemctl::TextTree;

TEST(TextTree, PrintsAnIndentedOutlineOfWhatIsLeft)
{
    TextTree tree;
    // kNoTreeItem as the parent makes a top-level item, and a later top-level item prints after
    // the whole first tree.
    const TreeItem root = tree.insertItem(kNoTreeItem, "Pid list");
    const TreeItem pat = tree.insertItem(root, "0 PAT (1.00 Kb/s)");
    tree.insertItem(pat, "Bitrate : 1.000,00 b/s");
    const TreeItem gone = tree.insertItem(pat, "Language: eng");
    tree.insertItem(gone, "child of a removed line");
    const TreeItem sdt = tree.insertItem(root, "17 SDT");
    tree.setItemText(sdt, "17 SDT (2.00 Kb/s)");
    // Deleting the language line also removes its child, so neither appears and pat keeps only the
    // bitrate line.
    tree.deleteItem(gone);
    tree.insertItem(kNoTreeItem, "second root");

    EXPECT_EQ(tree.text(), "Pid list\n"
                           "  0 PAT (1.00 Kb/s)\n"
                           "    Bitrate : 1.000,00 b/s\n"
                           "  17 SDT (2.00 Kb/s)\n"
                           "second root\n");
    // Handles of removed items are dead: nothing lands under them, and changing them is harmless.
    EXPECT_EQ(tree.insertItem(gone, "lost"), kNoTreeItem);
    tree.setItemText(gone, "lost");
    // pat still has one child, so the insert under the dead handle did not land under pat either.
    EXPECT_EQ(tree.children(pat).size(), 1u);

    tree.deleteAllItems();
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.text(), "");
    // Handles are never reused, so an old one cannot hit a new item.
    EXPECT_NE(tree.insertItem(kNoTreeItem, "new"), root);
}

// The TDT info line is the C library's time text, line break included: the outline leaves the
// break out, JSON keeps the text as it is.
TEST(TextTree, LineBreaksInTexts)
{
    TextTree tree;
    const TreeItem root = tree.insertItem(kNoTreeItem, "Pid list");
    const TreeItem tdt = tree.insertItem(root, "20 TOT/TDT (1.00 Kb/s)");
    tree.insertItem(tdt, "Wed May  1 00:02:00 2030\n");
    tree.insertItem(tdt, "two\nlines");
    // The time text's trailing break adds no empty line, while the inner break of "two\nlines"
    // gives two lines at the same indent.
    EXPECT_EQ(tree.text(), "Pid list\n  20 TOT/TDT (1.00 Kb/s)\n    Wed May  1 00:02:00 2030\n    two\n    lines\n");
    JsonWriter json;
    tree.writeJson(json);
    EXPECT_NE(json.str().find("\"Wed May  1 00:02:00 2030\\u000A\""), std::string::npos) << json.str();
}

TEST(TextTree, WritesNestedJson)
{
    TextTree tree;
    const TreeItem root = tree.insertItem(kNoTreeItem, "Program Information");
    const TreeItem service = tree.insertItem(root, "TestCard1");
    tree.insertItem(service, "Program No.: 257");
    JsonWriter json;
    tree.writeJson(json);
    // Every item, leaf or not, carries a "children" array, empty for leaves. The whole forest is
    // one top-level array, indented two spaces per level.
    EXPECT_EQ(json.str(), "[\n"
                          "  {\n"
                          "    \"text\": \"Program Information\",\n"
                          "    \"children\": [\n"
                          "      {\n"
                          "        \"text\": \"TestCard1\",\n"
                          "        \"children\": [\n"
                          "          {\n"
                          "            \"text\": \"Program No.: 257\",\n"
                          "            \"children\": []\n"
                          "          }\n"
                          "        ]\n"
                          "      }\n"
                          "    ]\n"
                          "  }\n"
                          "]\n");
}

}  // namespace
