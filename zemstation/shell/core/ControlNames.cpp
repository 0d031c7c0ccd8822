/*
 * Builds a control's object name, for example "ctl1128" for id 1128.
 */
#include "zemstation/shell/core/ControlNames.h"

namespace zem::shell {

QString controlName(int id)
{
    return QStringLiteral("ctl") + QString::number(id);
}

} // namespace zem::shell
