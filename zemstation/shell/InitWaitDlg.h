#pragma once

// "Initializing Device": shown modally while an FPGA is programmed. Its progress bar only shows
// that something happens; the dialog cannot be closed by Escape or Enter, only by its owner.

#include <QDialog>
#include <QTimer>

class QProgressBar;

namespace zem::shell {

class InitWaitDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 118;
    static constexpr int kProgressId = 1233;

    explicit InitWaitDlg(QWidget* parent = nullptr);

    // Closes the dialog from its owner.
    void finish();

public slots:
    void reject() override;

signals:
    void shown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void step();

    QProgressBar* m_progress = nullptr;
    QTimer m_stepTimer; // timer 59
};

} // namespace zem::shell
