#pragma once

#include <QString>

namespace zem::shell {

// Object name of a numbered control on a page or dialog: "ctl" + the decimal id. Control sets and
// tests find controls by it.
QString controlName(int id);

} // namespace zem::shell
