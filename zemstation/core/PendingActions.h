#pragma once

#include <QString>

#include <vector>

class QPushButton;
class QWidget;

namespace zem::core {

// The action buttons of a page whose handlers arrive with the engines (play, record, the tools):
// numbered and shown where the control set says, but disabled whatever it says until then.
class PendingActions {
public:
    QPushButton* add(int id, const QString& caption);
    // After every control-set apply.
    void disable() const;

private:
    std::vector<QWidget*> m_buttons;
};

}  // namespace zem::core
