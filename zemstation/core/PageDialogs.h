#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QFileDialog;
class QWidget;

namespace zem::core {

// Everything a page asks the operator in a modal window: its own dialogs, the file dialog, message
// boxes and yes/no questions. The page owns one and runs every such window through it, so that a
// test can stand in for the operator (answer, choose a file, read what was shown) without a window
// waiting for input. Called on the user-interface thread only.
class PageDialogs {
public:
    virtual ~PageDialogs() = default;

    // Runs the dialog modally; QDialog::Accepted or QDialog::Rejected.
    virtual int run(QDialog& dialog);
    // Runs the file dialog; the chosen file, or empty when it was cancelled.
    virtual QString chooseFile(QFileDialog& dialog);
    // A message box with an OK button.
    virtual void show(QWidget* parent, QMessageBox::Icon icon, const QString& text);
    // A message box with Yes and No; true for Yes.
    virtual bool ask(QWidget* parent, QMessageBox::Icon icon, const QString& text);

    // The caption of every message box of the station.
    static QString caption() { return QStringLiteral("ZEMStation"); }
};

}  // namespace zem::core
