#pragma once

#include <QWidget>

namespace zem::core {

// The three-state status lamp of the tab pages: grey while nothing is known, green for a good
// state (carrier, lock, sync present) and red for a bad one.
class CLedControl : public QWidget {
    Q_OBJECT

public:
    enum class State { Grey, Red, Green };

    explicit CLedControl(QWidget* parent = nullptr);

    void setState(State state);
    State state() const { return m_state; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State m_state = State::Grey;
};

}  // namespace zem::core
