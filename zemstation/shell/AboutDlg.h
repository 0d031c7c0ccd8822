#pragma once

#include <QDialog>

namespace zem::shell {

// "About ZEMStation": the product version, the build date and the copyright line.
class AboutDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 100;
    static constexpr int kCopyrightId = 1005;
    static constexpr int kLinkId = 1003;

    explicit AboutDlg(QWidget* parent = nullptr);
};

} // namespace zem::shell
