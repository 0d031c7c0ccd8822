// The shell's tests run in one QApplication on the offscreen platform, with settings, crash
// reports, the device store and the driver's directories all private to this process.

#include "qvapi/DeviceStore.h"

#include <QApplication>
#include <QtGlobal>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The offscreen platform cannot make windows translucent; the fade's attempts are no news.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QStringLiteral("This plugin does not support")))
        return;
    qt_message_output(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietMessages);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zemshell-tests-XXXXXX"));
    if (!home.isValid())
        return 2;
    const std::string root = home.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    ::setenv("QVUSB_RUNTIME_DIR", (root + "/no-driver").c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", (root + "/data").c_str(), 1);
    ::setenv("QVAPI_STORE_NAME", ("ZEMSHELLTEST_" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("ZEMSHELL_TEST_ROOT", root.c_str(), 1);

    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    qvapi::CQVDevices::removeObjects(std::getenv("QVAPI_STORE_NAME"));
    return result;
}
