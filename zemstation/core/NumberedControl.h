#pragma once

#include <QSizePolicy>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QRadioButton;

namespace zem::core {

// Object name of a numbered control on a page or dialog: "ctl" + the decimal id. Control sets and
// tests find controls by it.
QString controlName(int id);
// Object name of a numbered dialog or page: "dlg" + the decimal id.
QString dialogName(int id);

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

// The numbered controls the pages are made of.
QCheckBox* checkBox(int id, const QString& caption);
QRadioButton* radio(int id, const QString& caption);
QLabel* label(int id, const QString& text);

}  // namespace zem::core
