/*
 * The default operator: each window runs modally with exec, and its result is turned into what the
 * page expects.
 */
#include "zemstation/core/PageDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

namespace zem::core {

int PageDialogs::run(QDialog& dialog)
{
    return dialog.exec();
}

QString PageDialogs::chooseFile(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no selection also gives an empty name, the same as a cancel.
    return chosen.isEmpty() ? QString() : chosen.front();
}

void PageDialogs::show(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, caption(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool PageDialogs::ask(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, caption(), text, QMessageBox::Yes | QMessageBox::No, parent);
    // Any answer other than Yes gives false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace zem::core
