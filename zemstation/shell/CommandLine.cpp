/*
 * Scans every argument for switches; only "regs" is recognised, so repeated or unknown switches
 * change nothing.
 */
#include "zemstation/shell/CommandLine.h"

namespace zem::shell {

CCmdLineZEM CCmdLineZEM::parse(const QStringList& arguments)
{
    CCmdLineZEM commandLine;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/')))
            continue;
        // mid(1) drops the single leading "-" or "/", so "-REGS" and "/regs" match but "--regs"
        // does not.
        if (argument.mid(1).compare(QLatin1String("regs"), Qt::CaseInsensitive) == 0)
            commandLine.regs = true;
    }
    return commandLine;
}

} // namespace zem::shell
