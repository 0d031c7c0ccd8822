/*
 * Builds the modal wait dialog. Its progress bar cycles on a timer while the dialog is visible,
 * and only its owner can close it, through finish.
 */
#include "zemstation/shell/InitWaitDlg.h"

#include "zemstation/core/NumberedControl.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zem::shell {

namespace {

// One step every 100 ms over 0..100 makes a full sweep take about ten seconds before it wraps.
constexpr int kStepMs = 100;
constexpr int kSteps = 100;

} // namespace

InitWaitDlg::InitWaitDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("Initializing Device"));
    setModal(true);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(core::controlName(kProgressId));
    m_progress->setRange(0, kSteps);
    m_progress->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This may take several minutes\ndepending on the device"), this));
    layout->addWidget(m_progress);
    m_stepTimer.setInterval(kStepMs);
    connect(&m_stepTimer, &QTimer::timeout, this, &InitWaitDlg::step);
}

void InitWaitDlg::finish()
{
    QDialog::accept();
}

void InitWaitDlg::reject()
{
    // Escape and the window's close button: programming cannot be cancelled.
}

// Return and Enter are swallowed as well as Escape, so no default button can accept the dialog.
void InitWaitDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void InitWaitDlg::showEvent(QShowEvent* event)
{
    m_progress->setValue(0);
    m_stepTimer.start();
    QDialog::showEvent(event);
    emit shown();
}

void InitWaitDlg::hideEvent(QHideEvent* event)
{
    m_stepTimer.stop();
    QDialog::hideEvent(event);
}

void InitWaitDlg::step()
{
    // The value wraps through kSteps + 1 states: at 100 the next step gives (100 + 1) % 101 = 0.
    m_progress->setValue((m_progress->value() + 1) % (kSteps + 1));
}

} // namespace zem::shell
