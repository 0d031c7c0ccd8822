#pragma once

#include <QWidget>

namespace zem::shell {

// What the main window's tab control asks of its pages ("Play", "Record").
class CTabPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // "activate" / "deactivate" from the tab control.
    virtual void activate(bool active) = 0;
    // Selects the current board's device type in the page's control set and applies its mode;
    // called whenever the board, the kind or the running state changes.
    virtual void applyControlSet() = 0;
    // The page's control-set mode: its kind while idle, a mode of its own while running.
    virtual int mode() const = 0;
    virtual bool isRunning() const = 0;
    // Stops what runs and waits for it to end.
    virtual void stop() = 0;
    virtual void stopTimers() = 0;
    virtual void restartTimers() = 0;
};

} // namespace zem::shell
