/*
 * Builds a stacked up/down arrow pair. Each click emits stepped with +1 or -1.
 */
#include "zemstation/recording/SpinButton.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace zem::recording {

SpinButton::SpinButton(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(arrow(Qt::UpArrow, 1));
    layout->addWidget(arrow(Qt::DownArrow, -1));
}

QToolButton* SpinButton::arrow(Qt::ArrowType type, int delta)
{
    auto* button = new QToolButton(this);
    button->setArrowType(type);
    // Holding an arrow repeats clicked, so each repeat emits another step.
    button->setAutoRepeat(true);
    button->setFixedSize(16, 10);
    connect(button, &QToolButton::clicked, this, [this, delta] { emit stepped(delta); });
    return button;
}

}  // namespace zem::recording
