#pragma once

#include "engine/DecoderWithTrees.h"
#include "zemstation/core/TreeWidgetView.h"

#include <QIcon>
#include <QList>
#include <QWidget>

class QSplitter;
class QTreeWidget;

namespace zem::core {

class BufferScope;

// The lower part of both tab pages: the buffer scope, then the "Program Information" and "PID
// Information" trees with the page's stream decoder drawing into them. A page adds trees of its
// own between the scope and the program tree. The trees share the width through a splitter, so
// the operator can widen the one being read.
class AnalysisTrees final : public QWidget {
    Q_OBJECT

public:
    explicit AnalysisTrees(QWidget* parent = nullptr);

    // A tree of the page's own, after those added before it and ahead of the program tree.
    QTreeWidget& addTree(const QString& title, const QString& objectName);

    QTreeWidget& programTree() const { return *m_programTree; }
    QTreeWidget& pidTree() const { return *m_pidTree; }
    BufferScope& bufferScope() const { return *m_scope; }
    CDecodeStream& decoder() { return m_analysis.decoder; }
    const CDecodeStream& decoder() const { return m_analysis.decoder; }

    // Tall enough for a program with its streams and the PID list to be read without scrolling.
    QSize sizeHint() const override;

    // The program tree's images by the analysis' image index (index 0 is not used and empty):
    // 1 root, 2 video, 3 audio, 4 other stream, 5 television, 6 radio, 7 teletext, 8 other service.
    static QList<QIcon> programTreeIcons();

private:
    BufferScope* m_scope;
    QSplitter* m_trees;
    QTreeWidget* m_programTree;
    QTreeWidget* m_pidTree;
    // After the tree widgets, which its views draw into; they are the widget's children and go
    // after it.
    engine::DecoderWithTrees<TreeWidgetView> m_analysis;
};

}  // namespace zem::core
