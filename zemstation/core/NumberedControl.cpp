/*
 * Builds the object names by which numbered controls and dialogs are found. It also creates the
 * pages' checkboxes, radio buttons and labels already numbered.
 */
#include "zemstation/core/NumberedControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

namespace zem::core {

QString controlName(int id)
{
    // Id 1006 gives "ctl1006".
    return QStringLiteral("ctl") + QString::number(id);
}

QString dialogName(int id)
{
    return QStringLiteral("dlg") + QString::number(id);
}

QCheckBox* checkBox(int id, const QString& caption)
{
    return numbered(new QCheckBox(caption), id);
}

QRadioButton* radio(int id, const QString& caption)
{
    return numbered(new QRadioButton(caption), id);
}

QLabel* label(int id, const QString& text)
{
    return numbered(new QLabel(text), id);
}

} // namespace zem::core
