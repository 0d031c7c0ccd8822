#pragma once

// A station main window under test: its own driver runtime directory, a selection dialog the
// test answers, and a record of every message box the window showed. Message boxes that do not
// close themselves are closed by the fixture, as a user would.

#include "DriverProcess.h"

#include "zemstation/shell/DeviceSelDlg.h"
#include "zemstation/shell/DVBRecorderDlg.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::shell::test {

struct ShownMessage {
    QString text;
    bool closedItself = false;
};

class StationFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the driver with emulated boards and waits for their sockets; `options` go to qvusbd
    // as they are (--record-source FILE, --input-bitrate BPS).
    void startDriver(const std::string& types, std::size_t sockets, const std::vector<std::string>& options = {});
    // Builds and starts the main window; m_answer stands in for the user of the selection dialog.
    void startStation();
    // Closes the window the normal way and destroys it.
    void closeStation();

    QString caption() const { return m_window->windowTitle(); }
    QStringList tabTexts() const;
    static QStringList itemTexts(const QListWidget& list);
    // Selects the free-list row whose text starts with `prefix` and accepts the dialog.
    static int chooseRow(CDeviceSelDlg& dialog, const QString& prefix);

    std::string m_runtimeDirectory;
    std::string m_dataDirectory;
    std::unique_ptr<qvusb::test::DriverProcess> m_driver;
    std::unique_ptr<CDVBRecorderDlg> m_window;
    std::function<int(CDeviceSelDlg&)> m_answer;
    int m_selectionRuns = 0;
    std::vector<ShownMessage> m_messages;
};

} // namespace zem::shell::test
