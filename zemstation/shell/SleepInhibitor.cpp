/*
 * Asks systemd-logind over the system bus for a blocking "sleep" inhibitor lock and keeps the file
 * descriptor it returns; the lock holds for as long as that descriptor stays open.
 */
#include "zemstation/shell/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace zem::shell {

SleepInhibitor::SleepInhibitor()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus m_lock stays invalid, so held() reports false.
    if (!bus.isConnected())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("zemstation") << QStringLiteral("playing/recording")
            << QStringLiteral("block");
    // Waits at most 2000 ms; an error or a timeout leaves m_lock invalid.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(inhibit, QDBus::Block, 2000);
    if (reply.isValid())
        m_lock = reply.value();
}

} // namespace zem::shell
