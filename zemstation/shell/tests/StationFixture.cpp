/*
 * Gives each test its own driver runtime and data directories under the root named by
 * ZEMSHELL_TEST_ROOT, and points the driver library at them through QVUSB_RUNTIME_DIR and
 * QVUSB_DATA_DIR. It owns the emulated driver process and the main window. startStation sends
 * every selection dialog through m_answer while counting runs, closes message boxes that wait for
 * a user, and records each box when it closes, with whether it closed by itself. TearDown closes a
 * window that is still open before the driver process goes, and the helpers read tab and list
 * texts or pick a free-list row by prefix.
 */
#include "StationFixture.h"

#include "zemstation/core/NumberedControl.h"
#include "zemstation/shell/StationMessageBox.h"
#include "zemstation/shell/StationTabs.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

namespace zem::shell::test {

namespace {

// Numbers the fixtures set up in this process, so the first test uses station-1 and the third uses
// station-3, and no two tests share directories or settings.
int fixtureCount = 0;

// The window's own message boxes only: a page's box that is open at the same moment is the
// test's to answer and to read.
void closeOpenStationMessages()
{
    // Boxes are picked out by object name rather than by type, so a QMessageBox with any other
    // name is left open for the test.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QStringLiteral("stationMessage"))
            box->accept();
}

} // namespace

void StationFixture::SetUp()
{
    const std::string root = std::getenv("ZEMSHELL_TEST_ROOT");
    const std::string name = "station-" + std::to_string(++fixtureCount);
    m_runtimeDirectory = root + "/" + name + "/run";
    m_dataDirectory = root + "/" + name + "/data";
    // Only the data directory is created here; the runtime directory is left to appear once the
    // driver starts, and the arrival test relies on that.
    std::filesystem::create_directories(m_dataDirectory);
    ::setenv("QVUSB_RUNTIME_DIR", m_runtimeDirectory.c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", m_dataDirectory.c_str(), 1);
    // The driver is only constructed here; it runs from the first startDriver call.
    m_driver = std::make_unique<qvusb::test::DriverProcess>(m_runtimeDirectory, m_dataDirectory);
    // By default every selection dialog is cancelled, so a test that sets no answer stays on the
    // board already current.
    m_answer = [](CDeviceSelDlg&) { return int(QDialog::Rejected); };
}

void StationFixture::TearDown()
{
    // A test may already have closed its station, and closeStation resets m_window, so a second
    // close is skipped.
    if (m_window)
        closeStation();
    m_driver.reset();
}

void StationFixture::startDriver(const std::string& types, std::size_t sockets, const std::vector<std::string>& options)
{
    const std::string error = m_driver->start(types, sockets, options);
    ASSERT_TRUE(error.empty()) << error;
}

void StationFixture::startStation()
{
    m_window = std::make_unique<CDVBRecorderDlg>(CCmdLineZEM{});
    // Replaces the window's own dialog run: each run increments m_selectionRuns before m_answer
    // decides, so a test can count how often the station asked.
    m_window->devices().setSelectionRunner([this](CDeviceSelDlg& dialog) {
        ++m_selectionRuns;
        return m_answer(dialog);
    });
    // A zero-delay timer puts off the close until control is back in an event loop, by which time
    // the waiting box is on screen.
    QObject::connect(&m_window->messages(), &StationMessageBox::shown, [](const QString&, int closeAfterMs) {
        // The fixture acts as the user only for boxes that wait for one.
        if (closeAfterMs <= 0)
            QTimer::singleShot(0, closeOpenStationMessages);
    });
    QObject::connect(&m_window->messages(), &StationMessageBox::closed, [this](const QString& text, bool itself) {
        m_messages.push_back(ShownMessage{text, itself});
    });
    // The hooks are connected first, because starting may already ask for a board or show a
    // message box.
    m_window->start();
}

void StationFixture::closeStation()
{
    m_window->close();
    // A bound for a loaded machine; the fade-out takes a tenth of a second.
    if (!QTest::qWaitFor([this] { return !m_window->isVisible(); }, 60000))
        ADD_FAILURE() << "the station window did not close";
    m_window.reset();
}

QStringList StationFixture::tabTexts() const
{
    QStringList texts;
    const auto* tabs = m_window->findChild<QTabWidget*>(core::controlName(StationTabs::kTabControlId));
    // If no tab widget is found, the loop does not run and the list stays empty.
    for (int i = 0; tabs && i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

QStringList StationFixture::itemTexts(const QListWidget& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.item(i)->text();
    return texts;
}

int StationFixture::chooseRow(CDeviceSelDlg& dialog, const QString& prefix)
{
    QListWidget& free = dialog.freeList();
    for (int i = 0; i < free.count(); ++i) {
        if (free.item(i)->text().startsWith(prefix)) {
            free.setCurrentRow(i);
            dialog.accept();
            // The call is qualified so that QDialog's own result() is read.
            return dialog.QDialog::result();
        }
    }
    // When no row matches, the dialog is neither accepted nor changed.
    return QDialog::Rejected;
}

} // namespace zem::shell::test
