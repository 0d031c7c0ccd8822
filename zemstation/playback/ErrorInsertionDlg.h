#pragma once

#include "engine/PlayAdaptations.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace zem::playback {

// "Error Insertion" (dialog 172): what the stream decoder damages while playing — bits, bytes or
// packets — how many at a time and after how many of them again. The counts are unsigned 32-bit;
// OK keeps each within 1..4,294,967,295. Cancel changes nothing.
class CErrorInsertion final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 172;

    explicit CErrorInsertion(const engine::ErrorInsertionValues& values, QWidget* parent = nullptr);

    // The values as the dialog holds them: after OK, what it returns.
    const engine::ErrorInsertionValues& values() const { return m_values; }

    void accept() override;

private:
    engine::ErrorInsertionValues m_values;
    QComboBox* m_mode;
    QLineEdit* m_number;
    QLineEdit* m_repeatAfter;
};

}  // namespace zem::playback
