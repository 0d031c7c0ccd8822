/*
 * Runs the time-stamp file conversion on a worker thread, started when the dialog is first shown,
 * and reads its progress with a timer on the GUI thread. The worker stores the result and then
 * clears m_busy with release order. showProgress reads m_busy with acquire order, so once it sees
 * false the result is complete, and the thread is joined before the dialog accepts. Cancel, close,
 * Escape and Enter are refused while the work runs.
 */
#include "zemstation/playback/ConvertTimeStampFileDlg.h"

#include "zemstation/playback/PlayControlIds.h"
#include "zemstation/core/NumberedControl.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace zem::playback {

CConvertTimeStampFileDlg::CConvertTimeStampFileDlg(const QString& path, QWidget* parent)
    : QDialog(parent),
      m_path(path.toStdString()),
      m_progress(core::numbered(new QProgressBar, ids::convert::kProgress)),
      m_timer(new QTimer(this))
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("Converting File"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setMinimumWidth(280);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This may take several minutes\ndepending on the file size")));
    layout->addWidget(m_progress);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_timer->setInterval(kProgressIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CConvertTimeStampFileDlg::showProgress);
}

CConvertTimeStampFileDlg::~CConvertTimeStampFileDlg()
{
    // A worker that is still running is joined here, so the converter and result it writes outlive
    // the thread.
    if (m_worker.joinable())
        m_worker.join();
}

void CConvertTimeStampFileDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show event, for example after the dialog was hidden and shown again, must not start
    // a second worker.
    if (m_worker.joinable() || m_busy)
        return;
    m_busy = true;
    m_timer->start();
    m_worker = std::thread([this] {
        m_result = m_converter.convert(m_path);
        m_busy.store(false, std::memory_order_release);
    });
}

void CConvertTimeStampFileDlg::showProgress()
{
    const std::uint64_t size = m_converter.fileSize();
    // The +1 keeps an empty file from dividing by zero: 500 of 999 bytes gives 50000 / 1000 = 50
    // percent.
    m_progress->setValue(static_cast<int>(m_converter.bytesRead() * 100 / (size + 1)));
    if (m_busy.load(std::memory_order_acquire))
        return;
    m_timer->stop();
    // The worker has made its last store, so join only waits for the thread to return.
    m_worker.join();
    QDialog::accept();
}

void CConvertTimeStampFileDlg::reject()
{
    // The conversion ends by itself; until then there is nothing to cancel.
    if (!m_busy && !m_worker.joinable())
        QDialog::reject();
}

void CConvertTimeStampFileDlg::closeEvent(QCloseEvent* event)
{
    // Window-close requests are refused until the worker has been joined.
    if (m_worker.joinable())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void CConvertTimeStampFileDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->ignore();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}  // namespace zem::playback
