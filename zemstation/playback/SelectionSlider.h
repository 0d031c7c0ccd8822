#pragma once

#include <QSlider>

namespace zem::playback {

// The play position slider, which also shows the played sub range as a band along its groove.
class SelectionSlider final : public QSlider {
    Q_OBJECT

public:
    explicit SelectionSlider(QWidget* parent = nullptr);

    // The band from start to stop (in the slider's values), or none.
    void setSelection(int start, int stop);
    void clearSelection();
    bool hasSelection() const { return m_hasSelection; }
    int selectionStart() const { return m_start; }
    int selectionStop() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hasSelection = false;
    int m_start = 0;
    int m_stop = 0;
};

}  // namespace zem::playback
