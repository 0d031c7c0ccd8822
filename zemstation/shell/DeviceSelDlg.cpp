/*
 * Lists the boards that the device list reports. The free list holds a demo entry and each usable
 * board and is the only list that can be picked from. The disabled in-use list shows taken boards,
 * with the current one marked by "*", and invalid boards by name only. Each free entry stores its
 * board index under a data role, and accept looks that index up again in a fresh list to fill the
 * result. refreshLists rebuilds both lists from scratch: on construction, from the update button,
 * and when device handling calls it.
 */
#include "zemstation/shell/DeviceSelDlg.h"

#include "zemstation/core/CurrentBoard.h"
#include "zemstation/core/NumberedControl.h"
#include "zemstation/shell/UsableBoards.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zem::shell {

namespace {

constexpr int kSlotRole = Qt::UserRole;

// Takes ownership of an array returned by the device list and frees it with delete[]; a null
// pointer gives an empty string.
QString takeText(char* text)
{
    const std::unique_ptr<char[]> owned(text);
    return owned ? QString::fromLocal8Bit(owned.get()) : QString();
}

QListWidget* makeList(QWidget* parent, int id)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(core::controlName(id));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

} // namespace

CDeviceSelDlg::CDeviceSelDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("Select a Device"));

    m_freeList = makeList(this, kFreeListId);
    m_inUseList = makeList(this, kInUseListId);
    // Disabled: its entries can be read but not picked.
    m_inUseList->setEnabled(false);

    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(core::controlName(kDeviceComboId));
    m_deviceCombo->hide();

    m_failedWarning = new QLabel(
        QStringLiteral("One or more devices failed and are not detected correctly by windows.\r\n"
                       "Please disconnect this device and reconnect it again."),
        this);
    m_failedWarning->setObjectName(core::controlName(kFailedWarningId));
    m_failedWarning->setWordWrap(true);
    QPalette warningPalette = m_failedWarning->palette();
    warningPalette.setColor(QPalette::WindowText, Qt::red);
    m_failedWarning->setPalette(warningPalette);
    m_failedWarning->hide();

    auto* updateList = new QPushButton(QStringLiteral("Update List"), this);
    updateList->setObjectName(core::controlName(kUpdateListId));
    connect(updateList, &QPushButton::clicked, this, &CDeviceSelDlg::refreshLists);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDeviceSelDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDeviceSelDlg::reject);
    // A double-click goes through the overridden accept, so it passes the same selection checks as
    // Ok.
    connect(m_freeList, &QListWidget::itemDoubleClicked, this, &CDeviceSelDlg::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select a device to use."), this));
    layout->addWidget(new QLabel(QStringLiteral("Press cancel to keep the current active device"), this));
    layout->addWidget(new QLabel(QStringLiteral("Devices free to use :"), this));
    layout->addWidget(m_freeList);
    layout->addWidget(new QLabel(QStringLiteral("Devices already in use :"), this));
    layout->addWidget(m_inUseList);
    layout->addWidget(new QLabel(QStringLiteral("(* = Device currently in use)"), this));
    layout->addWidget(m_failedWarning);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(updateList);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    refreshLists();
}

QString CDeviceSelDlg::entryText(const _SBoardOpenParams& params)
{
    CQvDeviceList list;
    return takeText(list.GetFriendlyName(&params)) + QLatin1Char(' ') +
           takeText(list.GetBoardPositionString(&params));
}

void CDeviceSelDlg::addInUse(const QString& text)
{
    m_inUseList->addItem(text);
}

void CDeviceSelDlg::refreshLists()
{
    m_freeList->clear();
    m_inUseList->clear();
    m_failedWarning->hide();

    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);

    // The demo entry is always first and carries slot -1.
    auto* demo = new QListWidgetItem(QStringLiteral("Demo device"), m_freeList);
    demo->setData(kSlotRole, -1);

    _SBoardOpenParams current{nullptr, -1};
    const bool haveCurrent = core::GetCurrentBoardParams(current);

    _SBoardOpenParams params{};
    for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params)) {
        // An invalid board is listed by name only among the boards in use and brings up the red
        // warning.
        if (!list.IsBoardValid(&params)) {
            addInUse(takeText(list.GetFriendlyName(&params)));
            m_failedWarning->show();
            continue;
        }
        const QString text = entryText(params);
        if (isUsableEntry(list, params)) {
            auto* item = new QListWidgetItem(text, m_freeList);
            item->setData(kSlotRole, params.index);
        } else {
            // Only a board matching the current one gets the "*" marker.
            const bool isCurrent = haveCurrent && core::sameBoardParams(params, current);
            addInUse(isCurrent ? text + QLatin1Char('*') : text);
        }
    }
}

void CDeviceSelDlg::accept()
{
    QListWidgetItem* selected = m_freeList->currentItem();
    // An item can be current without being selected; both are required, otherwise a warning is
    // shown and the dialog stays open.
    if (!selected || !selected->isSelected()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("There is no device selected, select a device and try again"));
        return;
    }
    const int slot = selected->data(kSlotRole).toInt();
    // The result starts as the demo value. A slot no longer found in the fresh list also leaves it
    // there: for example, slot 2 unplugged after the list was shown gives the demo board.
    m_result = _SBoardOpenParams{nullptr, -1};
    if (slot >= 0) {
        CQvDeviceList list;
        _SBoardOpenParams params{};
        for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params)) {
            if (params.index == slot) {
                m_result = params;
                break;
            }
        }
    }
    QDialog::accept();
}

void CDeviceSelDlg::reject()
{
    _SBoardOpenParams current{nullptr, -1};
    // Cancel resets the result to the demo value only when the current board has no path or an
    // empty one; otherwise the result is left as it was.
    if (!core::GetCurrentBoardParams(current) || !current.path || !*current.path)
        m_result = _SBoardOpenParams{nullptr, -1};
    QDialog::reject();
}

} // namespace zem::shell
