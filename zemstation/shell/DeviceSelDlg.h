#pragma once

// "Select a Device": the boards this station may use (with the demo device first) and, disabled,
// those in use by this or another station and those the driver could not open.

#include "qvapi/DeviceInfo.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QComboBox;

namespace zem::shell {

class CDeviceSelDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 150;
    static constexpr int kFreeListId = 1258;
    static constexpr int kInUseListId = 1259;
    static constexpr int kDeviceComboId = 1091;
    static constexpr int kUpdateListId = 1289;
    static constexpr int kFailedWarningId = 1290;

    explicit CDeviceSelDlg(QWidget* parent = nullptr);

    // Fills both lists again from the driver's current devices.
    void refreshLists();
    // The chosen entry after OK, or after Cancel {null, -1} when no real board is current.
    const _SBoardOpenParams& selection() const { return m_result; }

    QListWidget& freeList() const { return *m_freeList; }
    QListWidget& inUseList() const { return *m_inUseList; }

public slots:
    void accept() override;
    void reject() override;

private:
    void addInUse(const QString& text);
    QString entryText(const _SBoardOpenParams& params);

    QListWidget* m_freeList = nullptr;
    QListWidget* m_inUseList = nullptr;
    QLabel* m_failedWarning = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    _SBoardOpenParams m_result{nullptr, -1};
};

} // namespace zem::shell
