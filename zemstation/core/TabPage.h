#pragma once

#include <QWidget>

namespace zem::core {

class TabPage;

// The tab control that shows the pages, as a page sees it.
class TabHost {
public:
    virtual ~TabHost() = default;
    // Enables or disables every tab but the one of `page`; a disabled tab cannot be selected. With a
    // single tab there is nothing to change.
    virtual void setOtherTabsEnabled(const TabPage& page, bool enabled) = 0;
};

// What the main window's tab control asks of its pages ("Play", "Record").
class TabPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // "activate" / "deactivate" from the tab control. The page shown follows the board's control
    // set and starts its timers; the page left stops its timers and what runs.
    virtual void activate(bool active);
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

    // Set by the tab control that shows the page.
    void setTabHost(TabHost* host) { m_tabHost = host; }
    // A play or a recording keeps the operator on its page: the other tab is disabled while it
    // runs and enabled again when it ends.
    void setOtherTabsEnabled(bool enabled)
    {
        if (m_tabHost)
            m_tabHost->setOtherTabsEnabled(*this, enabled);
    }

private:
    TabHost* m_tabHost = nullptr;
};

} // namespace zem::core
