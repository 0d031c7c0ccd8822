#pragma once

// The main window's message boxes: modal, with a warning or information icon, and for a few
// device messages closing themselves after some seconds. Every text shown is also announced,
// so the diagnostic trace and tests see what the user saw.

#include <QMessageBox>
#include <QObject>
#include <QString>

namespace zem::shell {

class StationMessageBox final : public QObject {
    Q_OBJECT
public:
    explicit StationMessageBox(QWidget* parent);

    // Runs the box modally; with closeAfterMs > 0 it accepts itself after that time.
    void show(QMessageBox::Icon icon, const QString& text, int closeAfterMs = 0);

signals:
    void shown(const QString& text, int closeAfterMs);
    void closed(const QString& text, bool closedItself);

private:
    QWidget* m_parent;
};

} // namespace zem::shell
