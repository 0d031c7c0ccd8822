/*
 * Builds the main window's menu bar and keeps each command's enabled and checked state up to date.
 * add registers every action under its number with a fixed availability. refresh runs once at
 * construction and again whenever any menu is about to show; it combines that availability with a
 * rule computed from the window's MenuContext and from the current board's device information.
 * Triggered actions reach the window only as commandTriggered with the command number.
 */
#include "zemstation/shell/MainMenu.h"

#include "zemstation/core/CurrentBoard.h"

#include "qvapi/Board.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace zem::shell {

namespace {

// Device information bytes the states read.
struct DeviceAbilities {
    bool valid = false;
    bool tuner = false;
    bool modulator = false;
    bool fpgaUpdate = false;
    bool controllerUpdate = false;
};

// A lease that is not valid, or a failing GetDeviceInfo, leaves every ability false, which
// disables the device-dependent commands.
DeviceAbilities currentDeviceAbilities()
{
    DeviceAbilities abilities;
    core::BoardLease lease;
    _QVDEVICEINFO info{};
    if (!lease.valid() || !lease->GetDeviceInfo(&info))
        return abilities;
    abilities.valid = true;
    // Any one of caps4[1], caps4[2] or caps4[3] being nonzero counts as a tuner.
    abilities.tuner = info.caps4[1] || info.caps4[2] || info.caps4[3];
    abilities.modulator = info.satellite || info.cable || info.terrestrial;
    abilities.fpgaUpdate = info.caps120[2] != 0;
    abilities.controllerUpdate = info.caps120[3] != 0;
    return abilities;
}

} // namespace

MainMenu::MainMenu(QMenuBar& bar, std::function<MenuContext()> context, QObject* parent)
    : QObject(parent), m_context(std::move(context))
{
    QMenu* device = bar.addMenu(QStringLiteral("&Device"));
    add(*device, kCmdDeviceSelect, QStringLiteral("&Device select"), true);

    QMenu* settings = bar.addMenu(QStringLiteral("&Settings"));
    add(*settings, kCmdTotTdt, QStringLiteral("&TOT / TDT"), true);
    add(*settings, kCmdErrorInsertion, QStringLiteral("&Error Insertion"), true);
    add(*settings, kCmdSubloop, QStringLiteral("&Subloop"), true);

    QMenu* configuration = bar.addMenu(QStringLiteral("&Configuration"));
    add(*configuration, kCmdTuner, QStringLiteral("&Tuner..."), false);
    add(*configuration, kCmdModulator, QStringLiteral("&Modulator..."), false);
    add(*configuration, kCmdProgramConfigurations, QStringLiteral("&Program configurations"), false);
    configuration->addSeparator();
    add(*configuration, kCmdFpgaFirmwareUpdate, QStringLiteral("FPGA Firmware update"), false);
    add(*configuration, kCmdStandAloneFirmwareUpdate, QStringLiteral("StandAlone Firmware update"), false);
    configuration->addSeparator();
    QAction* registers = add(*configuration, kCmdWorkingRegister, QStringLiteral("Working &Register"), false);
    // With an application-wide context the shortcut fires while any of the program's windows has
    // focus.
    registers->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    registers->setShortcutContext(Qt::ApplicationShortcut);
    add(*configuration, kCmdAdministratorLogin, QStringLiteral("&Administrator Login"), false)->setCheckable(true);
    add(*configuration, kCmdRestoreDefaults, QStringLiteral("&Restore Defaults"), true);

    QMenu* help = bar.addMenu(QStringLiteral("&Help"));
    add(*help, kCmdVersions, QStringLiteral("&Versions"), false)->setStatusTip(QStringLiteral("Display version information"));
    help->addSeparator();
    add(*help, kCmdAbout, QStringLiteral("&About ZEMStation..."), true);

    for (QMenu* menu : {device, settings, configuration, help})
        connect(menu, &QMenu::aboutToShow, this, &MainMenu::refresh);
    // The first refresh gives shortcuts correct states before any menu has been shown.
    refresh();
}

QAction* MainMenu::add(QMenu& menu, int command, const QString& text, bool available)
{
    QAction* action = menu.addAction(text);
    // A second add with the same number would replace the earlier entry in both hashes.
    action->setObjectName(QStringLiteral("cmd%1").arg(command));
    connect(action, &QAction::triggered, this, [this, command] { emit commandTriggered(command); });
    m_actions.insert(command, action);
    m_available.insert(command, available);
    return action;
}

void MainMenu::refresh()
{
    const MenuContext context = m_context();
    const DeviceAbilities device = currentDeviceAbilities();
    const bool idle = !context.playing && !context.recording;
    // Error insertion and subloop can change only while a playback tab exists, the record tab is
    // not focused, play is allowed and nothing plays.
    const bool playSettings = context.playbackTabExists && !context.recordTabHasFocus && !context.noPlay &&
                              !context.playing;

    const QHash<int, bool> rules = {
        {kCmdDeviceSelect, idle},
        {kCmdTuner, device.valid && device.tuner},
        {kCmdModulator, device.valid && device.modulator},
        {kCmdAdministratorLogin, true},
        {kCmdFpgaFirmwareUpdate, device.valid && device.fpgaUpdate && idle},
        {kCmdStandAloneFirmwareUpdate, device.valid && device.controllerUpdate && idle},
        {kCmdErrorInsertion, playSettings},
        {kCmdSubloop, playSettings},
        {kCmdTotTdt, !context.recordTabHasFocus && !context.noPlay},
    };
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        // Commands missing from the table default to true, so for them availability alone decides.
        // For example, the Tuner item stays disabled even with a tuner, because it was added as
        // unavailable.
        const bool rule = rules.value(it.key(), true);
        it.value()->setEnabled(m_available.value(it.key()) && rule);
    }
    // The check mark follows the administrator state even while the item itself is disabled.
    m_actions.value(kCmdAdministratorLogin)->setChecked(context.administrator);
}

} // namespace zem::shell
