#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zem::playback {

// A unit ("bit/s", "bytes") shown beside a control: it is shown, hidden and greyed with the
// control, so that a control set hiding the control leaves no unit standing alone.
QLabel* unitBeside(QWidget& control, const QString& unit);

}  // namespace zem::playback
