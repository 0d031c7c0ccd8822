// The pages need a QApplication, a board to select their control sets from and a settings file;
// all three are private to this process so that the tests neither see nor disturb a running
// station, its device store or the user's settings.

#include "qvapi/DeviceStore.h"
#include "zemstation/shell/core/CurrentBoard.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string storeName = "ZEMPAGESTEST_" + std::to_string(::getpid());
    ::setenv("QVAPI_STORE_NAME", storeName.c_str(), 1);

    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    const QByteArray runtime = QDir(root.path()).filePath(QStringLiteral("run")).toLocal8Bit();
    QDir().mkpath(QString::fromLocal8Bit(runtime));
    ::setenv("QVUSB_RUNTIME_DIR", runtime.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", root.path().toLocal8Bit().constData(), 1);
    // Qt wants a runtime directory of the user's own (mode 0700), as QTemporaryDir makes it.
    ::setenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit().constData(), 1);

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QDir(root.path()).filePath(QStringLiteral("config")));

    // The demo board: what the station uses when no device is present.
    zem::shell::SetCurrentBoard(nullptr);
    const int result = RUN_ALL_TESTS();
    zem::shell::ReleaseCurrentBoard();
    qvapi::CQVDevices::RemoveObjects(storeName);
    return result;
}
