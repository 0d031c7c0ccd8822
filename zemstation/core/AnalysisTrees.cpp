/*
 * Builds the lower part of a page: the buffer scope on the left, then a horizontal splitter
 * holding the program and PID trees, with a decoder built on both trees. Trees added later go into
 * the splitter just ahead of the program tree, so the program and PID trees stay at its right end.
 * The static icon list gives the program tree its images by index.
 */
#include "zemstation/core/AnalysisTrees.h"

#include "zemstation/core/BufferScope.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/PageControlIds.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>

namespace zem::core {

namespace {

// A tree with one header column showing the title; 120 pixels is the narrowest the splitter can
// squeeze it to.
QTreeWidget* informationTree(const QString& title, const QString& objectName)
{
    auto* tree = new QTreeWidget;
    tree->setObjectName(objectName);
    tree->setHeaderLabel(title);
    tree->setMinimumWidth(120);
    return tree;
}

}  // namespace

AnalysisTrees::AnalysisTrees(QWidget* parent)
    : QWidget(parent),
      m_scope(numbered(new BufferScope, ids::kBufferScope)),
      m_trees(new QSplitter(Qt::Horizontal)),
      m_programTree(informationTree(QStringLiteral("Program Information"), QStringLiteral("programInformationTree"))),
      m_pidTree(informationTree(QStringLiteral("PID Information"), QStringLiteral("pidInformationTree"))),
      m_analysis(*m_pidTree, *m_programTree)
{
    m_analysis.programTree.setIcons(programTreeIcons());

    // Not collapsible, so dragging a handle stops at each tree's minimum width instead of hiding a
    // tree.
    m_trees->setChildrenCollapsible(false);
    m_trees->addWidget(m_programTree);
    m_trees->addWidget(m_pidTree);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scope);
    // Stretch 1 gives all spare width to the trees, while the scope keeps its hinted width.
    layout->addWidget(m_trees, 1);
}

QSize AnalysisTrees::sizeHint() const
{
    constexpr int kPreferredHeight = 320;
    const QSize laidOut = QWidget::sizeHint();
    // The laid-out width is kept, and a smaller height is raised: a layout hint 200 high becomes
    // 320.
    return {laidOut.width(), std::max(laidOut.height(), kPreferredHeight)};
}

QTreeWidget& AnalysisTrees::addTree(const QString& title, const QString& objectName)
{
    QTreeWidget* tree = informationTree(title, objectName);
    // Inserting at the program tree's current index puts each new tree right before it, so trees
    // added in turn keep their order ahead of the program tree.
    m_trees->insertWidget(m_trees->indexOf(m_programTree), tree);
    return *tree;
}

QList<QIcon> AnalysisTrees::programTreeIcons()
{
    static const char* const kNames[] = {"root", "video", "audio", "other-stream",
                                         "television", "radio", "teletext", "other-service"};
    // The empty first icon fills index 0, so the n-th name lands at index n.
    QList<QIcon> icons{QIcon()};
    for (const char* name : kNames) {
        // Each drawn at 16 pixels and, for screens of twice the density, at 32.
        QIcon icon;
        icon.addFile(QStringLiteral(":/programtree/%1.png").arg(QLatin1String(name)));
        icon.addFile(QStringLiteral(":/programtree/%1@2x.png").arg(QLatin1String(name)));
        icons.append(icon);
    }
    return icons;
}

}  // namespace zem::core
