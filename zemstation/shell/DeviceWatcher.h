#pragma once

// Device arrival and removal as the driver shows them: qvusbd serves every device on a socket in
// its runtime directory, named after the device path without its "\\?\" prefix. A socket that
// appears is an arrival, one that disappears a removal. The directory may not exist yet (the
// station started before the driver) or go away with the driver; then it is looked for once a
// second until it is there again.

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace zem::shell {

class DeviceWatcher final : public QObject {
    Q_OBJECT
public:
    // The driver's runtime directory as the library finds it (QVUSB_RUNTIME_DIR or /run/qvusb).
    explicit DeviceWatcher(QObject* parent = nullptr);
    DeviceWatcher(const QString& directory, QObject* parent);

    // False when the directory exists but cannot be watched: arrivals and removals are then
    // found only at start and through "&Device select".
    bool start();
    void stop();
    bool watching() const { return m_watcher != nullptr; }

    // Compares the directory with what was seen last and announces the differences. Runs on every
    // change of the directory and on the poll while it is missing.
    void rescan();

    const QString& directory() const { return m_directory; }

signals:
    void deviceArrived(const QString& devicePath);
    void deviceRemoved(const QString& devicePath);

private:
    QSet<QString> currentSockets() const;
    void watchDirectory();

    QString m_directory;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer m_directoryPoll;
    QTimer m_settle;
    QSet<QString> m_sockets;
    bool m_started = false;
};

} // namespace zem::shell
