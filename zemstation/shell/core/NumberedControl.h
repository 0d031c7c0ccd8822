#pragma once

#include "zemstation/shell/core/ControlNames.h"

#include <QSizePolicy>
#include <QWidget>

namespace zem::shell {

// Gives a page control its number: the object name control sets and tests find it by, and a size
// policy that keeps its place while a control set hides it, as the fixed dialog layouts of the
// pages expect (a Qt layout would otherwise close the gap and move its neighbours).
template <typename Widget> Widget* numbered(Widget* widget, int id)
{
    widget->setObjectName(controlName(id));
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    return widget;
}

}  // namespace zem::shell
