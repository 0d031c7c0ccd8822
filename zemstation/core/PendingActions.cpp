/*
 * Remembers each numbered button it creates, so that disable can turn all of them off after a
 * control set has enabled them.
 */
#include "zemstation/core/PendingActions.h"

#include "zemstation/core/NumberedControl.h"

#include <QPushButton>

namespace zem::core {

QPushButton* PendingActions::add(int id, const QString& caption)
{
    auto* button = numbered(new QPushButton(caption), id);
    m_buttons.push_back(button);
    return button;
}

void PendingActions::disable() const
{
    for (QWidget* button : m_buttons)
        button->setEnabled(false);
}

}  // namespace zem::core
