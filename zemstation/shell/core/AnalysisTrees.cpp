/*
 * Builds the lower strip of a tab page as a margin-free horizontal row. The row holds a framed
 * placeholder for the buffer scope, then the program and PID trees with stretch 1 each. The
 * decoder is bound to both trees when the object is built. addTree places further trees just
 * before the program tree.
 */
#include "zemstation/shell/core/AnalysisTrees.h"

#include "zemstation/shell/core/NumberedControl.h"
#include "zemstation/shell/core/PageControlIds.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QTreeWidget>

namespace zem::shell {

namespace {

QTreeWidget* informationTree(const QString& title, const QString& objectName)
{
    auto* tree = new QTreeWidget;
    tree->setObjectName(objectName);
    tree->setHeaderLabel(title);
    return tree;
}

}  // namespace

AnalysisTrees::AnalysisTrees(QWidget* parent)
    : QWidget(parent),
      m_layout(new QHBoxLayout(this)),
      m_programTree(informationTree(QStringLiteral("Program Information"), QStringLiteral("programInformationTree"))),
      m_pidTree(informationTree(QStringLiteral("PID Information"), QStringLiteral("pidInformationTree"))),
      m_analysis(*m_pidTree, *m_programTree)
{
    // The scope's traces (software ring, hardware FIFO, transfers) come with the engines.
    auto* scope = numbered(new QFrame, ids::kBufferScope);
    scope->setFrameShape(QFrame::StyledPanel);
    scope->setMinimumSize(120, 80);

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(scope);
    m_layout->addWidget(m_programTree, 1);
    m_layout->addWidget(m_pidTree, 1);
}

QTreeWidget& AnalysisTrees::addTree(const QString& title, const QString& objectName)
{
    QTreeWidget* tree = informationTree(title, objectName);
    // The insert goes at the program tree's current index, so each new tree lands after earlier
    // additions. Two calls give scope, A, B, program, PID.
    m_layout->insertWidget(m_layout->indexOf(m_programTree), tree, 1);
    return *tree;
}

}  // namespace zem::shell
