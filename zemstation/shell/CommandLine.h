#pragma once

#include <QStringList>

namespace zem::shell {

// The station's command line: parameters that begin with "-" or "/" are switches; "regs" (any
// case) keeps "Working &Register" in the menu. Everything else is ignored.
struct CCmdLineZEM {
    bool regs = false;

    // `arguments` without the program name.
    static CCmdLineZEM parse(const QStringList& arguments);
};

} // namespace zem::shell
