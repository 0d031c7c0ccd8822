#pragma once

#include "engine/TimeStampFileConverter.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <thread>

class QProgressBar;
class QTimer;

namespace zem::playback {

// "Converting File" (dialog 231): rewrites a time-stamped file in place as a plain transport
// stream on a worker thread while it shows the progress, and closes itself when the work is done.
// It cannot be cancelled: Escape, Enter and the window's close button are ignored while it works.
class CConvertTimeStampFileDlg final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 231;
    // The progress is read this often (timer 60).
    static constexpr int kProgressIntervalMs = 200;

    explicit CConvertTimeStampFileDlg(const QString& path, QWidget* parent = nullptr);
    ~CConvertTimeStampFileDlg() override;

    // After the dialog closed: what the conversion did.
    engine::TimeStampFileConverter::Result result() const { return m_result; }
    const engine::TimeStampFileConverter& converter() const { return m_converter; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showProgress();

    const std::string m_path;
    engine::TimeStampFileConverter m_converter;
    engine::TimeStampFileConverter::Result m_result = engine::TimeStampFileConverter::Result::Failed;
    std::atomic<bool> m_busy{false};
    std::thread m_worker;
    QProgressBar* m_progress;
    QTimer* m_timer;
};

}  // namespace zem::playback
