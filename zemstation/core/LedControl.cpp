/*
 * Paints a fixed-size round status lamp whose colour follows its state, and repaints only when the
 * state actually changes.
 */
#include "zemstation/core/LedControl.h"

#include <QPainter>
#include <algorithm>

namespace zem::core {

namespace {
constexpr int kDiameter = 14;
}

CLedControl::CLedControl(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CLedControl::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    update();
}

QSize CLedControl::sizeHint() const
{
    return {kDiameter, kDiameter};
}

void CLedControl::paintEvent(QPaintEvent*)
{
    QColor colour(Qt::gray);
    if (m_state == State::Red)
        colour = Qt::red;
    else if (m_state == State::Green)
        colour = QColor(0, 200, 0);
    // A disabled lamp keeps its state's colour, only paler.
    if (!isEnabled())
        colour = colour.lighter(160);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(150));
    painter.setBrush(colour);
    // The circle fits the smaller side less 2 pixels and is centred: at the 14 by 14 hint it is 12
    // across, drawn from (1, 1).
    const int side = std::min(width(), height()) - 2;
    painter.drawEllipse((width() - side) / 2, (height() - side) / 2, side, side);
}

}  // namespace zem::core
