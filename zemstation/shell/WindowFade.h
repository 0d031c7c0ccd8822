#pragma once

// Fades a window's opacity from one value to another in 20 ms steps. Without a compositing window
// manager the opacity has no visible effect, which is harmless.

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace zem::shell {

class WindowFade final : public QObject {
    Q_OBJECT
public:
    explicit WindowFade(QWidget& window);

    // Opacities in 0..255 as the layered window had them; `done` runs after the last step.
    void run(int from, int to, int durationMs, std::function<void()> done = {});
    bool running() const { return m_timer.isActive(); }

private:
    void step();
    void setAlpha(double alpha);

    QWidget& m_window;
    QTimer m_timer;
    double m_alpha = 0;
    double m_step = 0;
    int m_to = 0;
    int m_stepsLeft = 0;
    std::function<void()> m_done;
};

} // namespace zem::shell
