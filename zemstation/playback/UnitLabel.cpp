#include "zemstation/playback/UnitLabel.h"

#include <QEvent>
#include <QLabel>
#include <QSizePolicy>

namespace zem::playback {

namespace {

// Lives as the label's child and watches the control.
class FollowControl final : public QObject {
public:
    FollowControl(QWidget& control, QLabel& label) : QObject(&label), m_label(label)
    {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* control = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            m_label.setVisible(!control->isHidden());
            break;
        case QEvent::EnabledChange:
            m_label.setEnabled(control->isEnabled());
            break;
        default:
            break;
        }
        return false;
    }

private:
    QLabel& m_label;
};

}  // namespace

QLabel* unitBeside(QWidget& control, const QString& unit)
{
    auto* label = new QLabel(unit);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    // Not shown here: without a parent yet, showing would open it as a window of its own.
    if (control.testAttribute(Qt::WA_WState_ExplicitShowHide) && control.isHidden())
        label->hide();
    label->setEnabled(control.isEnabled());
    new FollowControl(control, *label);
    return label;
}

}  // namespace zem::playback
