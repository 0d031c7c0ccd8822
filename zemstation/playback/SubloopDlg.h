#pragma once

#include "engine/PlayAdaptations.h"

#include <QDialog>

class QSpinBox;

namespace zem::playback {

// "Play sub range" (dialog 176): the part of the file that plays, in percent. Each end keeps to
// its range and pushes the other so that start stays below stop; "Reset" gives the whole file.
class CSubloop final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 176;

    CSubloop(int startPercent, int stopPercent, QWidget* parent = nullptr);

    const engine::SubRange& range() const { return m_range; }

private:
    void showRange();

    engine::SubRange m_range;
    QSpinBox* m_start;
    QSpinBox* m_stop;
};

}  // namespace zem::playback
