/*
 * Turns sockets appearing in and vanishing from the driver's runtime directory into deviceArrived
 * and deviceRemoved signals carrying device paths. A directory watch restarts the single-shot
 * settle timer on each change, so rescan runs once a burst has been quiet for kSettleMs. While the
 * directory is missing or cannot be watched, the one-second poll drives rescan instead. Each
 * rescan re-establishes the watch and compares the socket names with the set kept from the last
 * look. Nothing is announced until start has been called, and stop ends both timers and the watch.
 */
#include "zemstation/shell/DeviceWatcher.h"

#include "qvusb/QvUsbSocketProtocol.h"

#include <QDir>
#include <QFileInfo>

#include <QFile>
#include <sys/stat.h>

namespace zem::shell {

namespace {

constexpr int kDirectoryPollMs = 1000;
// A burst of changes (a driver starting with several boards, or binding before it listens)
// is handled once, after the directory has been quiet this long.
constexpr int kSettleMs = 150;

// lstat looks at the entry itself, so a link pointing to a socket is not counted.
bool isSocket(const QString& path)
{
    struct stat status{};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

DeviceWatcher::DeviceWatcher(QObject* parent)
    : DeviceWatcher(QString::fromStdString(qvusb::qvRuntimeDirectory()), parent)
{
}

DeviceWatcher::DeviceWatcher(const QString& directory, QObject* parent) : QObject(parent), m_directory(directory)
{
    m_directoryPoll.setInterval(kDirectoryPollMs);
    connect(&m_directoryPoll, &QTimer::timeout, this, &DeviceWatcher::rescan);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &DeviceWatcher::rescan);
}

QSet<QString> DeviceWatcher::currentSockets() const
{
    QSet<QString> sockets;
    const QDir directory(m_directory);
    // Sockets are not regular files; QDir::System is what lists them.
    const QStringList names = directory.entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (isSocket(directory.filePath(name)))
            sockets.insert(name);
    return sockets;
}

// The sockets present now become the baseline without any signal, so boards already served at
// start are not announced.
bool DeviceWatcher::start()
{
    m_started = true;
    m_sockets = currentSockets();
    watchDirectory();
    if (!m_watcher && QFileInfo(m_directory).isDir())
        return false;
    return true;
}

void DeviceWatcher::stop()
{
    m_started = false;
    m_directoryPoll.stop();
    m_settle.stop();
    delete m_watcher;
    m_watcher = nullptr;
}

void DeviceWatcher::watchDirectory()
{
    if (!QFileInfo(m_directory).isDir()) {
        delete m_watcher;
        m_watcher = nullptr;
        m_directoryPoll.start();
        return;
    }
    if (m_watcher && m_watcher->directories().contains(m_directory))
        return;
    delete m_watcher;
    m_watcher = new QFileSystemWatcher(this);
    if (!m_watcher->addPath(m_directory)) {
        delete m_watcher;
        m_watcher = nullptr;
        // A directory that exists but cannot be watched is looked at once a second instead.
        m_directoryPoll.start();
        return;
    }
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    m_directoryPoll.stop();
}

void DeviceWatcher::rescan()
{
    if (!m_started)
        return;
    watchDirectory();
    const QSet<QString> now = currentSockets();
    const QSet<QString> gone = m_sockets - now;
    const QSet<QString> added = now - m_sockets;
    m_sockets = now;
    // A name that vanished and came back between two rescans is in neither set and announces
    // nothing.
    for (const QString& name : gone)
        emit deviceRemoved(QString::fromStdString(qvusb::qvDevicePathForSocketName(name.toStdString())));
    for (const QString& name : added)
        emit deviceArrived(QString::fromStdString(qvusb::qvDevicePathForSocketName(name.toStdString())));
}

} // namespace zem::shell
