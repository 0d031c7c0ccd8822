#pragma once

#include "engine/DecoderWithTrees.h"
#include "zemstation/shell/core/TreeWidgetView.h"

#include <QWidget>

class QHBoxLayout;
class QTreeWidget;

namespace zem::shell {

// The lower part of both tab pages: the buffer scope, then the "Program Information" and "PID
// Information" trees with the page's stream decoder drawing into them. A page adds trees of its
// own between the scope and the program tree.
class AnalysisTrees final : public QWidget {
    Q_OBJECT

public:
    explicit AnalysisTrees(QWidget* parent = nullptr);

    // A tree of the page's own, after those added before it and ahead of the program tree.
    QTreeWidget& addTree(const QString& title, const QString& objectName);

    QTreeWidget& programTree() const { return *m_programTree; }
    QTreeWidget& pidTree() const { return *m_pidTree; }
    CDecodeStream& decoder() { return m_analysis.decoder; }
    const CDecodeStream& decoder() const { return m_analysis.decoder; }

private:
    QHBoxLayout* m_layout;
    QTreeWidget* m_programTree;
    QTreeWidget* m_pidTree;
    // After the tree widgets, which its views draw into; they are the widget's children and go
    // after it.
    engine::DecoderWithTrees<TreeWidgetView> m_analysis;
};

}  // namespace zem::shell
