/*
 * Each show() call runs one modal box and announces its text before and after, with an optional
 * timer that accepts the box.
 */
#include "zemstation/shell/StationMessageBox.h"

#include <QTimer>

namespace zem::shell {

StationMessageBox::StationMessageBox(QWidget* parent) : QObject(parent), m_parent(parent) {}

void StationMessageBox::show(QMessageBox::Icon icon, const QString& text, int closeAfterMs)
{
    QMessageBox box(icon, QStringLiteral("ZEMStation"), text, QMessageBox::Ok, m_parent);
    box.setObjectName(QStringLiteral("stationMessage"));
    bool closedItself = false;
    QTimer closer;
    closer.setSingleShot(true);
    // The box and the timer live until exec() returns, so the by-reference capture stays valid;
    // closedItself tells a timed close from the user's.
    connect(&closer, &QTimer::timeout, &box, [&] {
        closedItself = true;
        box.accept();
    });
    if (closeAfterMs > 0)
        closer.start(closeAfterMs);
    // Sent before exec() so that listeners see the text while the box is still open.
    emit shown(text, closeAfterMs);
    box.exec();
    emit closed(text, closedItself);
}

} // namespace zem::shell
