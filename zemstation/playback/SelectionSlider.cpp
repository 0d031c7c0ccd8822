/*
 * Draws a translucent band in the highlight colour over a horizontal QSlider's groove between two
 * values, then lets QSlider paint on top so the handle stays visible. setSelection and
 * clearSelection store the band and ask for a repaint.
 */
#include "zemstation/playback/SelectionSlider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace zem::playback {

SelectionSlider::SelectionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void SelectionSlider::setSelection(int start, int stop)
{
    m_hasSelection = true;
    m_start = start;
    m_stop = stop;
    update();
}

void SelectionSlider::clearSelection()
{
    m_hasSelection = false;
    update();
}

void SelectionSlider::paintEvent(QPaintEvent* event)
{
    // With maximum equal to minimum there is no range to map values onto, so no band is drawn.
    if (m_hasSelection && maximum() > minimum()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // Positions are those of the handle's centre, as the handle would stand at each end.
        const int span = groove.width() - handle.width();
        const int left = groove.left() + handle.width() / 2 +
                         QStyle::sliderPositionFromValue(minimum(), maximum(), m_start, span);
        const int right = groove.left() + handle.width() / 2 +
                          QStyle::sliderPositionFromValue(minimum(), maximum(), m_stop, span);
        QPainter painter(this);
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(110);
        // The band spans the groove's full height between the two centre positions.
        painter.fillRect(QRect(QPoint(left, groove.top()), QPoint(right, groove.bottom())), band);
    }
    QSlider::paintEvent(event);
}

}  // namespace zem::playback
