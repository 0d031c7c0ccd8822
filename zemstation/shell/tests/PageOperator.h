#pragma once

#include "zemstation/core/PageDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

#include <functional>

namespace zem::pages::test {

// Stands in for the operator of a page: chooses the test's file, answers the questions, runs the
// page's dialogs (through onDialog when the test sets it) and keeps everything the page showed.
class Operator final : public core::PageDialogs {
public:
    int run(QDialog& dialog) override
    {
        dialogs.push_back(dialog.objectName());
        return onDialog ? onDialog(dialog) : core::PageDialogs::run(dialog);
    }
    QString chooseFile(QFileDialog& dialog) override
    {
        fileDialogs.push_back(dialog.objectName());
        return fileToChoose;
    }
    void show(QWidget*, QMessageBox::Icon, const QString& text) override { shown.push_back(text); }
    bool ask(QWidget*, QMessageBox::Icon, const QString& question) override
    {
        asked.push_back(question);
        return answer;
    }

    QString fileToChoose;
    bool answer = false;
    std::function<int(QDialog&)> onDialog;
    QStringList asked;
    QStringList shown;
    QStringList dialogs;
    QStringList fileDialogs;
};

}  // namespace zem::pages::test
