#pragma once

#include <QWidget>

class QToolButton;

namespace zem::recording {

// An up/down arrow pair beside a number shown elsewhere: it only reports steps, and the owner
// keeps and limits the number (the loop-recording file count).
class SpinButton : public QWidget {
    Q_OBJECT

public:
    explicit SpinButton(QWidget* parent = nullptr);

signals:
    // +1 for the up arrow, −1 for the down arrow.
    void stepped(int delta);

private:
    QToolButton* arrow(Qt::ArrowType type, int delta);
};

}  // namespace zem::recording
