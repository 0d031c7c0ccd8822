/*
 * Animates a window's opacity from one value to another. run sets the start opacity, a per-tick
 * increment and a step count, then a precise 20 ms timer calls step until the count runs out. The
 * last step lands exactly on the target and calls the completion callback once.
 */
#include "zemstation/shell/WindowFade.h"

#include <QWidget>

#include <algorithm>

namespace zem::shell {

namespace {

constexpr int kStepMs = 20;
constexpr double kOpaque = 255.0;

} // namespace

WindowFade::WindowFade(QWidget& window) : QObject(&window), m_window(window)
{
    m_timer.setInterval(kStepMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &WindowFade::step);
}

void WindowFade::setAlpha(double alpha)
{
    m_window.setWindowOpacity(std::clamp(alpha, 0.0, kOpaque) / kOpaque);
}

void WindowFade::run(int from, int to, int durationMs, std::function<void()> done)
{
    m_done = std::move(done);
    m_to = to;
    // A duration under 20 ms still gets one step. For example, 0 to 255 over 100 ms gives 5 steps
    // of 51, and the fifth step sets 255.
    m_stepsLeft = std::max(1, durationMs / kStepMs);
    m_alpha = from;
    m_step = static_cast<double>(to - from) / m_stepsLeft;
    setAlpha(m_alpha);
    m_timer.start();
}

void WindowFade::step()
{
    m_alpha += m_step;
    if (--m_stepsLeft > 0) {
        setAlpha(m_alpha);
        return;
    }
    m_timer.stop();
    setAlpha(m_to);
    // The callback is taken into a local before it runs. A done that starts another run can then
    // install its own callback without this one overwriting it.
    if (auto done = std::move(m_done))
        done();
}

} // namespace zem::shell
