/*
 * Turns a control set's codes into widget state on a page. selectDeviceType picks the device
 * type's code array from the table, and code() answers from that array per control and mode. apply
 * finds each listed control by its numbered object name and sets whether it is shown and enabled.
 * applyForCurrentBoard leases the current board, selects its type, then applies, so the codes
 * follow the board in use.
 */
#include "zemstation/core/DlgControlSet.h"

#include "zemstation/core/NumberedControl.h"
#include "zemstation/core/CurrentBoard.h"

#include "qvapi/Board.h"

#include <QSizePolicy>
#include <QWidget>

namespace zem::core {

namespace {

// Keeps the place of a hidden control, as the fixed layout of the pages expects: without it a
// layout would close the gap and move the controls below.
void hideKeepingPlace(QWidget& control)
{
    QSizePolicy policy = control.sizePolicy();
    if (!policy.retainSizeWhenHidden()) {
        policy.setRetainSizeWhenHidden(true);
        control.setSizePolicy(policy);
    }
    control.setVisible(false);
}

void applyCode(QWidget& control, int code)
{
    // Only the low 4 bits choose the action, so code 0x13 acts as 3: shown and disabled. Code 2
    // changes only visibility, 4 only the enabled state, and 9 (kCodeUnchanged) leaves the control
    // as it is. Any other value just shows it.
    switch (code & 0x0F) {
    case 0:
        hideKeepingPlace(control);
        break;
    case 1:
        control.setVisible(true);
        control.setEnabled(true);
        break;
    case 2:
        control.setVisible(true);
        break;
    case 3:
        control.setVisible(true);
        control.setEnabled(false);
        break;
    case 4:
        control.setEnabled(false);
        break;
    case 9:
        break;
    default:
        control.setVisible(true);
        break;
    }
}

} // namespace

void CDlgControlSet::selectDeviceType(int typeCode)
{
    m_typeCode = typeCode;
    // Type 255 uses entry 71 of the table. Any other code outside 0..71 clears the array, and
    // code() then answers 1 for every control.
    if (typeCode == kDemoTypeCode)
        m_array = m_table[kDemoTypeEntry];
    else if (typeCode >= 0 && typeCode < kTypeEntries)
        m_array = m_table[static_cast<std::size_t>(typeCode)];
    else
        m_array = nullptr;
}

int CDlgControlSet::codeFromSelectedArray(int control, int mode) const
{
    if (control < 0 || control >= controlCount() || mode < 0 || mode >= modeCount())
        return kCodeUnchanged;
    // The codes are stored row by row: with 3 modes, control 2 in mode 1 reads entry 2*3+1 = 7.
    // With no array the control is shown and enabled.
    return m_array ? m_array[control * modeCount() + mode] : 1;
}

void CDlgControlSet::apply(QWidget& page, int mode) const
{
    if (mode < 0 || mode >= modeCount())
        return;
    const int* ids = controlIds();
    for (int control = 0; control < controlCount(); ++control) {
        // findChild searches the whole tree below the page, not only its direct children, so
        // controls inside group boxes are found too.
        QWidget* widget = page.findChild<QWidget*>(controlName(ids[control]));
        if (widget)
            applyCode(*widget, code(control, mode));
    }
}

bool CDlgControlSet::applyForCurrentBoard(QWidget& page, int mode)
{
    BoardLease lease;
    if (!lease.valid())
        return false;
    _QVDEVICEINFO info{};
    if (lease->GetDeviceInfo(&info))
        selectDeviceType(info.deviceType);
    apply(page, mode);
    return true;
}

} // namespace zem::core
