/*
 * Activating applies the control set, then restarts timers. Deactivating stops timers before
 * stopping the page.
 */
#include "zemstation/shell/core/TabPage.h"

namespace zem::shell {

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

} // namespace zem::shell
