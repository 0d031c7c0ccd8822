#include "zemstation/shell/AboutDlg.h"

#include "zemstation/core/NumberedControl.h"
#include "zemstation/shell/ProgramVersion.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace zem::shell {

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(core::dialogName(kDialogId));
    setWindowTitle(QStringLiteral("About ZEMStation"));
    auto* version =
        new QLabel(QStringLiteral("Version %1    of: %2").arg(programShortVersion(), programBuildDate()), this);
    auto* copyright = new QLabel(programCopyright(), this);
    copyright->setObjectName(core::controlName(kCopyrightId));
    auto* link = new QLabel(QStringLiteral("<a href=\"https://www.veltrane.com\">www.veltrane.com</a>"), this);
    link->setObjectName(core::controlName(kLinkId));
    // With this set, a click hands the address to the desktop's browser instead of only emitting
    // linkActivated.
    link->setOpenExternalLinks(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("ZEMStation"), this));
    layout->addWidget(version);
    layout->addWidget(copyright);
    layout->addWidget(link);
    layout->addWidget(buttons);
}

} // namespace zem::shell
