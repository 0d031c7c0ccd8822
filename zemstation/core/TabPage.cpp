#include "zemstation/core/TabPage.h"

namespace zem::core {

// On showing, the control set is applied before the timers restart. On leaving, the timers stop
// before the run is stopped.
void TabPage::activate(bool active)
{
    if (active) {
        applyControlSet();
        restartTimers();
    } else {
        stopTimers();
        stop();
    }
}

} // namespace zem::core
