#pragma once

#include <QDialog>

#include <cstdint>

class QButtonGroup;
class QDateEdit;
class QTimeEdit;

namespace zem::playback {

// "TOT / TDT Adaptation" (dialog 174): where the restamped TOT/TDT times start — the file's own
// time, the current time, or a time the operator picks. The pickers show and take UTC, as the
// tables carry it; OK returns the mode and the offset from now (0 unless a time was picked).
class CTotTdtDlg final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 174;

    // now: the moment the dialog opens, in seconds since the epoch.
    CTotTdtDlg(int mode, std::int64_t offset, std::int64_t now, QWidget* parent = nullptr);

    // The file's TOT/TDT time (seconds), which the pickers show in mode 0.
    void setFileTime(std::int64_t seconds);

    int mode() const { return m_mode; }
    std::int64_t offset() const { return m_offset; }

    void accept() override;

private:
    void showMode();

    int m_mode;
    std::int64_t m_offset;
    std::int64_t m_now;
    std::int64_t m_fileTime = 0;
    QButtonGroup* m_modes;
    QTimeEdit* m_time;
    QDateEdit* m_date;
};

}  // namespace zem::playback
