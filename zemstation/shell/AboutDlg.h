#pragma once

#include <QDialog>

namespace zem::shell {

// "About ZEMStation": the product version, the build date and the copyright line.
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 100;
    static constexpr int kCopyrightId = 1005;
    static constexpr int kLinkId = 1003;

    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace zem::shell
